#pragma once
// One still frame of a video, taken by GStreamer: a paused "uridecodebin ! videoscale !
// videoconvert ! appsink" (BGRx), an accurate seek to a fraction of the duration, and the
// preroll sample as a QImage. A local QuickTime, MP4 or Matroska file is read by its
// demuxer alone, which seeks before the decoder has seen a frame; the decoder then starts
// at the first key frame at or after that fraction. Blocking: the caller's
// thread waits, at most until the deadline or a cancel, and gets one frame or one
// failure with its reason.
// Any thread; each call owns its pipeline and tears it down before returning.

#include <QImage>
#include <QString>
#include <QUrl>

#include <chrono>
#include <mutex>

typedef struct _GstBus GstBus;

namespace platform::gst {

struct FrameGrabResult {
    QImage frame;  // null on failure
    QString error; // why there is no frame
    // Frames decoded, scaled and converted on the way to the frame: one when none was
    // wasted on a position before the one asked for.
    int framesMade = 0;
    // Frames handed to the decoder after a local film's seek (0 where no such seek was
    // made), from the key frame it starts at until its first frame prerolls the grab.
    int framesDecoded = 0;
};

// Frames with a side above this are refused before any image is made.
inline constexpr int MaximumGrabbedFrameSide = 8192;

// Ends a running grab early, from any thread: the grab fails with "cancelled" at once,
// or before it starts when cancelled earlier. One grab at a time uses it.
class FrameGrabCancel {
public:
    void cancel();
    [[nodiscard]] bool isCancelled() const;

    // The grab's side: the bus a cancel wakes (null once the grab ends).
    bool attach(GstBus* bus);
    void detach();

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    GstBus* m_bus = nullptr;
};

struct FrameGrabOptions {
    // Scaled to this width before the colour conversion, the height keeping the picture's
    // shape on square pixels; 0: the video's own size. A 1080p frame is 8 MB once
    // converted, a thumbnail's width a few hundred kB.
    int width = 0;
    FrameGrabCancel* cancel = nullptr;
};

// Whether the URL is a local Matroska or WebM file, by its first bytes: GStreamer reads
// one by its demuxer alone, as it does a local QuickTime or MP4 file.
[[nodiscard]] bool isLocalMatroskaFile(const QUrl& url);

[[nodiscard]] FrameGrabResult grabFrame(const QUrl& url, double fraction, std::chrono::milliseconds deadline,
                                        const FrameGrabOptions& options = {});

} // namespace platform::gst
