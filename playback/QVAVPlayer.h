#pragma once
// The second playback engine, over a GStreamer playbin (platform/gst): frames reach the
// window through its painted QVAVPlayerLayer, captions through a QVSubtitlesLayer over
// them, adjustments through QVAVPlayerVideoCompositor. Reports state, time, duration,
// picture size and failures straight to the player delegate, naming its playerInstance.
//
// Main thread only. The pipeline's messages and frames arrive on the main queue behind
// a guard that dies with the engine; the time observer (10 ms while playing) and the
// 100 ms audio retries are timers owned by the engine.

#include "playback/QVPlayerRenderer.h"
#include "playback/QVPlayerState.h"

#include <QElapsedTimer>
#include <QSize>
#include <QStringList>

#include <memory>
#include <optional>

namespace platform::gst {
class PlayPipeline;
struct PipelineEvent;
} // namespace platform::gst

class QObject;
class QTimer;
class QVAVPlayerLayer;
class QVAVPlayerVideoCompositor;
class QVSubtitlesLayer;
class QVSubtitlesLayerDelegate;

class QVAVPlayer : public QVPlayerRenderer {
public:
    struct Options {
        bool fakeAudio = false; // audio into a clocked fakesink (tools and tests)
        int timeObserverIntervalMs = 10;
        int retryIntervalMs = 100;
    };
    // How far a reported time may run ahead of the time played since the last one.
    static constexpr double TimeSlack = 0.5;

    // The property changes the engine reports, in the order it watches them.
    static QStringList AVPlayerObservedProperties();
    // Whether this engine plays `media` (the window's engine choice).
    static bool supportsMedia(const QVMedia& media);

    QVAVPlayer();
    explicit QVAVPlayer(Options options);
    ~QVAVPlayer() override;
    QVAVPlayer(const QVAVPlayer&) = delete;
    QVAVPlayer& operator=(const QVAVPlayer&) = delete;

    void play() override;
    void pause() override;
    // Forward only: reverse playback in GStreamer depends on every demuxer and decoder.
    bool canPlayAtRate(float rate) const override { return rate >= 0; }
    // A flushing, accurate seek. The completion runs on the main queue once the
    // pipeline has it (nil), when a newer seek replaces it (nil), or at once with an
    // error when the pipeline refuses it (a live stream).
    void seekToTime(double seconds, const ErrorCompletion& completion) override;
    void updateActiveAudio() override;
    void loadSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) override;
    void clearSubtitles();

    std::shared_ptr<QVMedia> media() const override { return m_media; }
    void setMedia(const std::shared_ptr<QVMedia>& media) override;
    std::optional<double> openedMediaLength() const override;
    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const override { return m_adjustments; }
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) override;
    std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const override { return m_style; }
    void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) override;
    bool isSeeking() const override { return m_seeking; }
    void setSeeking(bool seeking) override { m_seeking = seeking; }
    float rate() const override { return m_rate; }
    void setRate(float rate) override;
    float volume() const override;
    void setVolume(float volume) override;
    bool isMuted() const override;
    void setMuted(bool muted) override;
    double subtitlesDelay() const override { return m_subtitlesDelay; }
    void setSubtitlesDelay(double seconds) override;
    double backingScaleFactor() const override { return m_backingScaleFactor; }
    void setBackingScaleFactor(double factor) override;
    std::weak_ptr<QVPlayer> playerInstance() const override { return m_playerInstance; }
    void setPlayerInstance(const std::weak_ptr<QVPlayer>& player) override { m_playerInstance = player; }
    std::weak_ptr<QVPlayerDelegate> delegate() const override { return m_delegate; }
    void setDelegate(const std::weak_ptr<QVPlayerDelegate>& delegate) override { m_delegate = delegate; }
    QVRenderLayer* layer() const override;

    QVAVPlayerLayer* playerLayer() const { return m_playerLayer; }
    QVSubtitlesLayer* subtitlesLayer() const { return m_subtitlesLayer; }
    QVAVPlayerVideoCompositor* videoCompositor() const { return m_compositor.get(); }
    bool isMutedByRate() const { return m_mutedByRate; }
    // The pipeline (for tools and tests that read playbin's own values back).
    platform::gst::PlayPipeline& pipeline() const { return *m_pipeline; }

private:
    class CaptionDelegate;

    void handleEvent(const platform::gst::PipelineEvent& event);
    void didPreroll();
    // What the preroll read of a media not probed yet, for the delegate.
    void reportPrerolledMedia();
    void reportPlaying(bool playing);
    void reportDuration();
    void reportFailure(const platform::Error& error);
    // `frameTime`: the frame's place in the stream, -1 when unknown. A frame from before a
    // seek that reaches the main thread after it does not count as the place sought shown.
    void didReceiveFrame(const QSize& presentationSize, double frameTime);
    void timeTick();
    void reportTime(double seconds);
    void restartTimeBase(double seconds);
    // The pipeline's length, else the probed one; 0 for live streams and unknown lengths.
    double knownDuration() const;
    // The end of the stream: the media's length as its time when the end came near it,
    // else the failure of an incomplete file, the time kept where it stopped.
    void didReachEnd();
    void finishSeek(const std::optional<platform::Error>& error);
    bool startSeek(double seconds, double rate);

    Options m_options;
    std::unique_ptr<platform::gst::PlayPipeline> m_pipeline;
    std::unique_ptr<QVAVPlayerVideoCompositor> m_compositor;
    std::unique_ptr<QObject> m_context; // parent of the timers; dies first
    QTimer* m_timeObserver = nullptr;
    QVAVPlayerLayer* m_playerLayer = nullptr;     // owned; deleted in the destructor
    QVSubtitlesLayer* m_subtitlesLayer = nullptr; // a child of the player layer
    std::shared_ptr<QVSubtitlesLayerDelegate> m_captionDelegate;

    std::shared_ptr<QVMedia> m_media;
    std::shared_ptr<QVVideoAdjustments> m_adjustments;
    std::shared_ptr<QVSubtitlesStyle> m_style;
    std::weak_ptr<QVPlayer> m_playerInstance;
    std::weak_ptr<QVPlayerDelegate> m_delegate;
    bool m_seeking = false;
    bool m_mutedByRate = false;
    float m_rate = 1.0f;
    double m_subtitlesDelay = 0;
    double m_backingScaleFactor = 1.0;

    // Per item.
    bool m_prerolled = false;
    bool m_playing = false;  // the last "rate" reported was not zero
    bool m_failed = false;
    double m_reportedDuration = -1;
    // The last time reported, or the place last sought, and the time played since: what
    // a reported time may not run ahead of.
    double m_timeBase = 0;
    QElapsedTimer m_timeBaseClock;
    bool m_basesOnNextTime = false; // the next position read becomes the base (after a start or a seek)
    // A media that shows pictures tells a place sought only once its picture there is
    // shown, or once time has moved on from it: a seek past the data of a file cut short
    // shows nothing, and its place was never played (nor may it be saved as the position).
    bool m_showsPictures = false;
    std::optional<double> m_soughtUnshown;
    double m_lastTold = 0; // the last time reported (the base may be a place sought since)
    double m_lastFrameTime = -1; // the place of the last frame shown since the media or a seek; -1: none
    // Where the data ran out before the end: Play goes on from there, not from the stream's end.
    std::optional<double> m_endedEarlyAt;
    QSize m_presentationSize;
    std::optional<std::pair<double, double>> m_pendingSeek; // seconds, rate: before preroll
    bool m_seekInFlight = false;
    std::optional<double> m_seekTarget; // of the seek in flight, for a rate change meanwhile
    ErrorCompletion m_seekCompletion;
};
