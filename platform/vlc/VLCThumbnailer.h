#pragma once
// A still frame of a video through libvlc 3, which has no thumbnailer of its own: a
// media player without audio whose video callbacks receive RV32 frames at the asked
// width, the height keeping the video's aspect (the video's own size for a width of
// 0), started at a fraction of the duration; the first frame drawn there is the
// thumbnail.
//
// run() blocks the calling thread (never one of libvlc's) until a frame, a failure,
// the deadline or cancel(), and returns once; it stops and releases the player on
// that same thread. cancel() may be called from any thread. libvlc's callbacks only
// copy the frame and wake the caller.

#include "platform/vlc/VLCInstance.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

struct libvlc_media_t;

namespace platform::vlc {

class Thumbnailer {
public:
    struct Result {
        QImage frame;      // null on failure
        bool timedOut = false;
        QString error;
    };
    static constexpr int MaximumFrameSide = 8192;

    Thumbnailer(QUrl url, int width, double position, std::chrono::milliseconds deadline);
    Thumbnailer(const Thumbnailer&) = delete;
    Thumbnailer& operator=(const Thumbnailer&) = delete;

    [[nodiscard]] Result run();
    void cancel();

    // The process's instance for thumbnails ("--no-audio" and quiet), made on first use.
    [[nodiscard]] static std::shared_ptr<Instance> sharedInstance();
    // The height that keeps `videoSize`'s aspect at `width` (its own size for 0 or less).
    [[nodiscard]] static QSize frameSizeForVideo(const QSize& videoSize, int width);
    // Why a frame of `size` is not made (empty, or a side over MaximumFrameSide); empty if it is.
    [[nodiscard]] static QString refusalOfFrame(const QSize& size);

    // libvlc's callbacks (its threads).
    unsigned setUpFormat(char* chroma, unsigned* width, unsigned* height, unsigned* pitches, unsigned* lines);
    void* lockFrame();
    void displayFrame();
    void finishWithError(const QString& error);

private:
    [[nodiscard]] double durationSeconds(libvlc_media_t* media, std::chrono::steady_clock::time_point end);

    const QUrl m_url;
    const int m_width;
    const double m_position;
    const std::chrono::milliseconds m_deadline;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_cancelled = false;
    bool m_parsed = false;
    QString m_error;
    QSize m_videoSize; // the visible size the parse found (decoders may pad theirs)
    QImage m_buffer;   // what libvlc draws into
    QImage m_frame;
};

} // namespace platform::vlc
