#include "playback/QVAVPlayer.h"

#include "playback/QVAVPlayerLayer.h"
#include "playback/QVAVPlayerVideoCompositor.h"
#include "playback/QVEngineChoice.h"
#include "playback/QVMedia.h"
#include "playback/QVMediaParser.h"
#include "playback/QVPlaybackFailures.h"
#include "playback/QVPlayerDelegate.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/gst/GstPlayPipeline.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesLayer.h"
#include "subtitles/QVSubtitlesStyle.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;
using platform::gst::PipelineEvent;
using platform::gst::PlayPipeline;

// Hands the caption layer's failures to the engine's delegate; dies with the engine.
class QVAVPlayer::CaptionDelegate : public QVSubtitlesLayerDelegate {
public:
    explicit CaptionDelegate(QVAVPlayer* engine) : m_engine(engine) {}
    void subtitlesLayerDidFailToLoadSubtitlesWithError(QVSubtitlesLayer&, const platform::Error& error) override {
        if (auto delegate = m_engine->m_delegate.lock())
            delegate->playerDidFailToLoadSubtitlesWithError(m_engine->m_playerInstance.lock(), error);
    }

private:
    QVAVPlayer* m_engine;
};

QStringList QVAVPlayer::AVPlayerObservedProperties() {
    return {u"rate"_s, u"currentItem.status"_s, u"currentItem.duration"_s, u"currentItem.error"_s,
            u"currentItem.presentationSize"_s};
}

bool QVAVPlayer::supportsMedia(const QVMedia& media) {
    return QVEngineChoice::secondEngineSupportsMedia(media);
}

QVAVPlayer::QVAVPlayer() : QVAVPlayer(Options{}) {}

QVAVPlayer::QVAVPlayer(Options options)
    : m_options(options), m_pipeline(std::make_unique<PlayPipeline>(PlayPipeline::Options{options.fakeAudio})),
      m_compositor(std::make_unique<QVAVPlayerVideoCompositor>(m_pipeline.get())),
      m_context(std::make_unique<QObject>()), m_playerLayer(new QVAVPlayerLayer),
      m_captionDelegate(std::make_shared<CaptionDelegate>(this)) {
    m_pipeline->setEventHandler([this](const PipelineEvent& event) { handleEvent(event); });
    m_timeObserver = new QTimer(m_context.get());
    m_timeObserver->setInterval(options.timeObserverIntervalMs);
    QObject::connect(m_timeObserver, &QTimer::timeout, m_context.get(), [this] { timeTick(); });
}

QVAVPlayer::~QVAVPlayer() {
    m_context.reset(); // timers and retries
    m_pipeline.reset(); // NULL, bus handler gone; queued messages find the guard dead
    if (auto completion = std::exchange(m_seekCompletion, {}))
        platform::dispatchAsyncMain([completion] { completion(std::nullopt); });
    delete m_playerLayer; // and the caption layer, its child
}

QVRenderLayer* QVAVPlayer::layer() const {
    return m_playerLayer;
}

void QVAVPlayer::setMedia(const std::shared_ptr<QVMedia>& media) {
    m_media = media;
    finishSeek(std::nullopt);
    m_pendingSeek.reset();
    m_seekInFlight = m_prerolled = m_failed = false;
    m_seekTarget.reset();
    m_reportedDuration = -1;
    m_showsPictures = false;
    m_soughtUnshown.reset();
    m_endedEarlyAt.reset();
    m_lastTold = 0;
    m_lastFrameTime = -1;
    restartTimeBase(0);
    m_presentationSize = QSize();
    if (m_playing)
        reportPlaying(false);
    m_playerLayer->setImage(QImage());
    m_pipeline->setUri(media ? media->contentURL() : QUrl());
}

std::optional<double> QVAVPlayer::openedMediaLength() const {
    if (m_failed)
        return std::nullopt;
    if (m_reportedDuration > 0)
        return m_reportedDuration;
    if (m_showsPictures)
        return 0.0;
    return std::nullopt;
}

void QVAVPlayer::play() {
    // Without an item there is nothing to play (playbin would fail for want of a URI).
    if (!m_media || m_media->contentURL().isEmpty())
        return;
    // At the end of a stream whose data ran out early, playing would only end it again.
    if (const auto from = std::exchange(m_endedEarlyAt, std::nullopt);
        from && m_prerolled && !m_seekInFlight && startSeek(QVPlaybackFailures::placeToGoOnFrom(*from), m_rate > 0 ? m_rate : 1.0))
        m_seekInFlight = true;
    m_pipeline->play();
}

void QVAVPlayer::pause() {
    m_pipeline->pause();
}

void QVAVPlayer::handleEvent(const PipelineEvent& event) {
    switch (event.type) {
    case PipelineEvent::AsyncDone:
        if (!m_prerolled) {
            didPreroll();
        } else if (m_seekInFlight) {
            m_seekInFlight = false;
            m_seekTarget.reset();
            finishSeek(std::nullopt);
            timeTick(); // the observer reports only while time moves
        }
        break;
    case PipelineEvent::Playing:
        reportPlaying(true);
        break;
    case PipelineEvent::Paused:
        reportPlaying(false);
        break;
    case PipelineEvent::EndOfStream:
        didReachEnd();
        break;
    case PipelineEvent::DurationChanged:
        reportDuration();
        break;
    case PipelineEvent::Error: {
        const QUrl url = m_media ? m_media->contentURL() : QUrl();
        QVInfoLog(u"player", u"GStreamer failed to play %1: %2 (%3 %4)"_s, url.toDisplayString(QUrl::RemoveUserInfo),
                  event.message, event.domain, event.code);
        reportFailure(QVPlaybackFailures::errorOfKind(
            QVPlaybackFailures::kindOfGStreamerError(event.domain, event.code, url), event.message));
        break;
    }
    case PipelineEvent::NewFrame:
        didReceiveFrame(event.presentationSize, event.frameTime);
        break;
    }
}

void QVAVPlayer::didPreroll() {
    m_prerolled = true;
    if (auto delegate = m_delegate.lock())
        delegate->playerDidChangeState(m_playerInstance.lock(), QVPlayerStateReadyToPlay);
    reportPrerolledMedia();
    reportDuration();
    if (auto pending = std::exchange(m_pendingSeek, std::nullopt)) {
        if (startSeek(pending->first, pending->second))
            m_seekInFlight = true;
        else
            finishSeek(platform::Error::withDescription(u"QVAVPlayerErrorDomain"_s, 1, u"The media cannot seek."_s));
    }
}

void QVAVPlayer::reportPrerolledMedia() {
    // Only a media that was not probed: a probed one has its tracks already.
    const auto delegate = m_delegate.lock();
    if (!delegate || !m_media || !m_media->tracks().isEmpty())
        return;
    const QUrl url = m_media->contentURL();
    const auto streams = QVMediaParser::secondEngineMayAnswerFor(url) ? m_pipeline->prerolledStreams() : std::nullopt;
    delegate->playerDidPrerollMedia(m_playerInstance.lock(),
                                    streams ? QVMediaParser::mediaWithSecondEngineStreams(url, *streams) : nullptr);
}

void QVAVPlayer::reportPlaying(bool playing) {
    if (playing == m_playing)
        return;
    m_playing = playing;
    m_timeBaseClock.restart(); // a pause does not count as time played
    m_basesOnNextTime = playing;
    if (playing)
        m_timeObserver->start();
    else
        m_timeObserver->stop();
    if (auto delegate = m_delegate.lock())
        delegate->playerDidChangeState(m_playerInstance.lock(), playing ? QVPlayerStatePlaying : QVPlayerStatePaused);
}

void QVAVPlayer::didReachEnd() {
    m_pipeline->pause();
    // playbin's position answers the full duration at the end of a stream, even when the
    // data ran out early: what counts is the last time shown. That is also the last frame's
    // place: frames and the end come in line, while the time is looked at on a timer, which
    // a main thread held up (a busy machine) runs only after the end.
    const double duration = knownDuration();
    const double played = std::max(m_timeBase, m_lastFrameTime);
    if (QVPlaybackFailures::endedEarly(played, duration)) {
        m_endedEarlyAt = m_lastTold;
        reportPlaying(false);
        QVInfoLog(u"player", u"%1 ended at %2 s of %3 s"_s,
                  m_media ? m_media->contentURL().toDisplayString(QUrl::RemoveUserInfo) : QString(), played,
                  duration);
        if (auto delegate = m_delegate.lock())
            delegate->playerDidFailWithError(m_playerInstance.lock(),
                                             QVPlaybackFailures::errorOfKind(QVPlaybackFailures::Kind::Incomplete));
        return;
    }
    if (const auto end = QVPlaybackFailures::timeAtEnd(played, duration))
        reportTime(*end);
    reportPlaying(false);
}

double QVAVPlayer::knownDuration() const {
    if (m_pipeline->isLive() || (m_media && m_media->isLiveBroadcast()))
        return 0;
    // The pipeline's length to the frame; the probe's, in whole seconds, before it knows.
    if (m_reportedDuration > 0)
        return m_reportedDuration;
    return m_media ? std::max(0.0, m_media->duration()) : 0.0;
}

void QVAVPlayer::reportDuration() {
    if (m_pipeline->isLive() || (m_media && m_media->isLiveBroadcast()))
        return;
    const double duration = m_pipeline->duration();
    if (duration <= 0 || duration == m_reportedDuration)
        return;
    m_reportedDuration = duration;
    if (auto delegate = m_delegate.lock())
        delegate->playerDidUpdateDuration(m_playerInstance.lock(), duration);
}

void QVAVPlayer::reportFailure(const platform::Error& error) {
    if (m_failed)
        return; // one report per item: later segments and elements fail in turn
    m_failed = true;
    m_timeObserver->stop();
    if (auto delegate = m_delegate.lock())
        delegate->playerDidFailWithError(m_playerInstance.lock(), error);
}

void QVAVPlayer::didReceiveFrame(const QSize& presentationSize, double frameTime) {
    m_playerLayer->setImage(m_pipeline->latestFrame(), QSizeF(presentationSize));
    m_showsPictures = true;
    if (frameTime >= 0)
        m_lastFrameTime = frameTime;
    if (m_soughtUnshown && (frameTime < 0 || frameTime >= *m_soughtUnshown - TimeSlack)) {
        m_soughtUnshown.reset();
        timeTick(); // the place sought is shown: its time may be told now
    }
    if (presentationSize == m_presentationSize || presentationSize.isEmpty())
        return;
    m_presentationSize = presentationSize;
    if (auto delegate = m_delegate.lock())
        delegate->playerDidUpdateVideoSize(m_playerInstance.lock(), QSizeF(presentationSize));
}

void QVAVPlayer::timeTick() {
    double seconds = m_pipeline->position();
    if (seconds < 0)
        return;
    if (m_soughtUnshown) {
        if (seconds <= *m_soughtUnshown + TimeSlack)
            return;
        m_soughtUnshown.reset(); // played on from there without a new picture
    }
    const double duration = knownDuration();
    // The first time after a start or a seek is where the stream stands: it is the base
    // (a transport stream's position runs ahead of the clock by its latency, another
    // stream starts at an offset). Only a first time at the very end is held to the rule.
    if (std::exchange(m_basesOnNextTime, false) && (duration <= 0 || seconds < duration - TimeSlack)) {
        reportTime(seconds);
        return;
    }
    // Never a time past what was played: a stream whose data ran out answers its full
    // length at once. Time moves at the rate at most, from the last time or place sought.
    // Streams without a length (live ones start anywhere) are taken as they come.
    const double allowed = m_timeBase + m_timeBaseClock.elapsed() / 1000.0 * std::max(1.0f, m_rate) + TimeSlack;
    if (seconds > allowed && duration > 0)
        return;
    reportTime(seconds);
}

void QVAVPlayer::restartTimeBase(double seconds) {
    m_timeBase = seconds;
    m_timeBaseClock.restart();
}

void QVAVPlayer::reportTime(double seconds) {
    restartTimeBase(seconds);
    m_lastTold = seconds;
    if (m_subtitlesLayer)
        m_subtitlesLayer->setCurrentPlaybackTime(seconds);
    if (auto delegate = m_delegate.lock())
        delegate->playerDidUpdateTime(m_playerInstance.lock(), seconds);
}
