#pragma once
// The second engine's pipeline: a playbin whose video ends in an appsink (BGRx frames,
// latest only, handed out as QImages over the mapped buffer), with "videobalance !
// gamma" as its video filter and its text flag off. Bus messages and new frames reach
// the owner on the main thread as Events, posted to the main queue behind a guard
// that dies with the pipeline: nothing queued outlives it.
//
// Main thread only, except latestFrame() and setFrameProcessor(), which any thread may
// call (the processor itself runs on GStreamer's streaming thread). Nothing here waits
// on the media: loads and state changes run in the order asked on a thread of the
// pipeline's own (opening a FIFO nobody writes, or a file on a stalled mount, blocks
// there for as long as the open does), and the pipeline's end goes there too, after
// them; a pipeline destroyed meanwhile leaves that thread to end when the open does.

#include "platform/gst/GstDiscovererProbe.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace platform::gst {

struct PipelineEvent {
    enum Type { AsyncDone, Playing, Paused, EndOfStream, Error, DurationChanged, NewFrame };
    Type type = AsyncDone;
    QString domain; // Error: the GError's quark
    int code = 0;   // Error: the GError's code
    QString message;
    QSize presentationSize; // NewFrame: width scaled by the pixel aspect ratio
    double frameTime = -1;  // NewFrame: the frame's place in the stream (s), -1 when unknown
};

class PlayPipeline {
public:
    struct Options {
        // Audio into a fakesink that keeps time (tools and tests without a sound card).
        bool fakeAudio = false;
    };
    // Largest frame side accepted; larger frames are dropped before any image is made.
    static constexpr int MaximumFrameSide = 8192;

    // The worker threads a software video decoder gets for pictures of `width` x `height`
    // at `framesPerSecond` (0 or less when unknown: taken as 30) on `processors` cores;
    // 0 leaves the decoder's own choice (one per core), which it also gets when the size
    // is unknown. A frame-threaded decoder holds back one frame per extra thread before
    // its first picture, after the load and after every seek, so the count is what the
    // picture rate needs with room to spare, not every core: three per 1080p30's worth of
    // pixels (a 1080p30 stream at twice a disc's bitrate then still decodes at 1.5 times
    // its rate on a loaded machine), at least two.
    static int decoderThreadsForPicture(int width, int height, double framesPerSecond, int processors);

    using EventHandler = std::function<void(const PipelineEvent&)>;
    // Runs on the streaming thread over each frame before it is kept; returns the
    // image to keep (the same one when it does nothing).
    using FrameProcessor = std::function<QImage(const QImage&)>;

    explicit PlayPipeline(Options options);
    ~PlayPipeline();
    PlayPipeline(const PlayPipeline&) = delete;
    PlayPipeline& operator=(const PlayPipeline&) = delete;

    // False when GStreamer or one of the elements is missing.
    bool isValid() const;
    void setEventHandler(EventHandler handler);

    // Loads `url` and prerolls it (PAUSED; a live source, which cannot, reports AsyncDone at
    // once); an empty URL takes the pipeline to NULL. Returns at once: the load runs on the
    // pipeline's state thread. Events of the previous URI still queued are dropped.
    void setUri(const QUrl& url);
    void play();
    void pause();
    void stop();
    bool isLive() const;

    // A flushing, accurate seek; false when the pipeline refuses it. For a prerolled
    // pipeline only (before, it waits for the load's state change).
    [[nodiscard]] bool seek(double seconds, double rate);
    // Seconds, or a negative number when unknown (also with no URI set). When the data
    // runs out early playbin answers the full duration, at once.
    double position() const;
    double duration() const;
    // Once prerolled (after AsyncDone): what the discoverer would tell of the media, read
    // from the demuxer that playbin plugged (its streams, in its order) and playbin's
    // duration. Nothing when that cannot be read so (no demuxer or several, a stream of
    // no known kind), or before the pipeline knows its duration.
    std::optional<DiscoveryResult> prerolledStreams() const;

    double volume() const;
    void setVolume(double volume);
    bool isMuted() const;
    void setMuted(bool muted);
    // The audio stream playbin plays, from 0; -1 turns its audio off.
    void setCurrentAudio(int index);
    int currentAudio() const;
    bool isAudioEnabled() const;

    // videobalance: contrast 0...2, brightness -1...1, saturation 0...2, hue -1...1.
    void setBalance(double contrast, double brightness, double saturation, double hue);
    // gamma: 0.01...10, 1 is neutral.
    void setGamma(double gamma);
    void setFrameProcessor(FrameProcessor processor);

    // The latest frame (RGB32), null before the first; it holds the decoder's buffer
    // until the last copy goes.
    QImage latestFrame() const;

    // What the pipeline shares with its streaming threads and queued events (internal).
    struct Shared;

private:
    void teardown();
    void setState(int state); // a GstState

    std::shared_ptr<Shared> m_shared;
};

} // namespace platform::gst
