// The second engine's commands: seeking, rate, sound, audio choice, captions and
// adjustments.
#include "playback/QVAVPlayer.h"

#include "playback/QVAVPlayerLayer.h"
#include "playback/QVAVPlayerVideoCompositor.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayerDelegate.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/gst/GstPlayPipeline.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesLayer.h"
#include "subtitles/QVSubtitlesStyle.h"

#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

platform::Error refusedSeekError() {
    return platform::Error::withDescription(u"QVAVPlayerErrorDomain"_s, 1, u"The media cannot seek."_s);
}

} // namespace

// The time bookkeeping is reset only after the pipeline has accepted the seek, so a refused one
// leaves it as it was. Negative, infinite and NaN places all become 0.
bool QVAVPlayer::startSeek(double seconds, double rate) {
    const double target = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    if (!m_pipeline->seek(target, rate))
        return false;
    restartTimeBase(target);
    // The last frame shown belongs to the place just left, so it must not count for the new one.
    m_lastFrameTime = -1;
    m_basesOnNextTime = true;
    if (m_showsPictures)
        m_soughtUnshown = target;
    return true;
}

// Takes the completion out of the member before queueing it, so each one runs at most once and a
// call with none waiting does nothing. The lambda holds copies and does not touch the engine,
// which may be gone by the time it runs.
void QVAVPlayer::finishSeek(const std::optional<platform::Error>& error) {
    if (auto completion = std::exchange(m_seekCompletion, {}))
        platform::dispatchAsyncMain([completion, error] { completion(error); });
}

void QVAVPlayer::seekToTime(double seconds, const ErrorCompletion& completion) {
    // This has to come before the new completion is stored, or the older one would be overwritten
    // and its caller never told.
    finishSeek(std::nullopt); // a superseded seek counts as done
    m_endedEarlyAt.reset();
    m_seekCompletion = completion;
    if (!m_media || m_media->contentURL().isEmpty() || m_failed) {
        finishSeek(refusedSeekError());
        return;
    }
    if (!m_prerolled) {
        // Before preroll the seek is only remembered, and a later one replaces it. Its completion
        // stays in m_seekCompletion meanwhile.
        m_pendingSeek = {seconds, m_rate > 0 ? m_rate : 1.0};
        return;
    }
    // GStreamer accepts no seek with a rate of zero, so a rate that is not positive goes out as 1.
    if (startSeek(seconds, m_rate > 0 ? m_rate : 1.0)) {
        m_seekInFlight = true;
        m_seekTarget = seconds;
        return;
    }
    finishSeek(refusedSeekError());
}

void QVAVPlayer::setRate(float rate) {
    if (rate < 0 || !std::isfinite(rate))
        return; // reverse playback is not offered (canPlayAtRate)
    // Zero goes to pause() before m_rate is touched, so this method never stores it as the playing
    // speed.
    if (rate == 0) {
        pause();
        return;
    }
    const bool changed = rate != m_rate;
    m_rate = rate;
    // GStreamer changes speed through a seek, so a new rate needs a place to seek to even when the
    // position should stay the same.
    if (changed && m_prerolled) {
        // From where a seek still under way goes, or else from here.
        const double from = m_seekTarget ? *m_seekTarget : std::max(0.0, m_pipeline->position());
        if (startSeek(from, rate))
            m_seekInFlight = true;
    } else if (changed && m_media && !m_media->contentURL().isEmpty()) {
        // Keeps the place already waiting and replaces only its rate: a pending seek to 90 s at
        // rate 1 becomes {90, 2} when the rate is set to 2. With nothing pending, the place is 0.
        m_pendingSeek = {m_pendingSeek ? m_pendingSeek->first : 0.0, rate};
    }
    // Fast playback plays silently; normal speed brings back only the engine's own mute.
    if (rate > 1.01f || rate < -0.01f) {
        // A mute already on before speeding up leaves m_mutedByRate false, so returning to normal
        // speed does not lift it. Going from 2 to 3 finds the sound muted and keeps the flag as it
        // is.
        if (!isMuted()) {
            m_mutedByRate = true;
            setMuted(true);
        }
    } else if (m_mutedByRate) {
        m_mutedByRate = false;
        setMuted(false);
    }
}

float QVAVPlayer::volume() const {
    return static_cast<float>(m_pipeline->volume());
}

void QVAVPlayer::setVolume(float volume) {
    m_pipeline->setVolume(volume);
}

bool QVAVPlayer::isMuted() const {
    return m_pipeline->isMuted();
}

void QVAVPlayer::setMuted(bool muted) {
    m_pipeline->setMuted(muted);
}

// Until preroll it calls itself again after each retry interval. The checks at the top end that
// chain once the media is gone or has failed.
void QVAVPlayer::updateActiveAudio() {
    if (!m_media || m_media->contentURL().isEmpty() || m_failed)
        return;
    if (!m_prerolled) {
        // The streams are known once the item prerolls; the timer dies with the engine.
        QTimer::singleShot(m_options.retryIntervalMs, m_context.get(), [this] { updateActiveAudio(); });
        return;
    }
    // The index is read only now, so a choice made while waiting for preroll is the one applied.
    const qint64 index = m_media->activeAudioIndex();
    m_pipeline->setCurrentAudio(index < 0 ? -1 : static_cast<int>(index));
}

void QVAVPlayer::loadSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) {
    if (!subtitles || !subtitles->areValid()) {
        clearSubtitles();
        return;
    }
    // The layer exists only while there are captions. The style and scale set before then were
    // kept by the engine and are handed over here; later captions reuse the same layer.
    if (!m_subtitlesLayer) {
        m_subtitlesLayer = new QVSubtitlesLayer(m_playerLayer);
        m_subtitlesLayer->setSubtitlesDelegate(m_captionDelegate);
        m_subtitlesLayer->setContentsScale(m_backingScaleFactor);
        if (m_style)
            m_subtitlesLayer->setSubtitlesStyle(*m_style);
        m_subtitlesLayer->setFrame(QRectF(QPointF(0, 0), m_playerLayer->frame().size()));
        m_playerLayer->setSubtitlesLayer(m_subtitlesLayer);
    }
    m_subtitlesLayer->loadSubtitles(subtitles);
}

void QVAVPlayer::clearSubtitles() {
    if (!m_subtitlesLayer)
        return;
    // The layer is detached before it is deleted, so the player layer drops its connection and
    // asks for a repaint while the pointer is still valid. Clearing the member makes the next load
    // build a new layer.
    m_subtitlesLayer->clearSubtitles();
    m_playerLayer->setSubtitlesLayer(nullptr);
    delete std::exchange(m_subtitlesLayer, nullptr);
}

void QVAVPlayer::setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) {
    m_style = style;
    // A null style is stored, but an existing caption layer keeps the style it has.
    if (m_subtitlesLayer && style)
        m_subtitlesLayer->setSubtitlesStyle(*style);
}

void QVAVPlayer::setSubtitlesDelay(double seconds) {
    m_subtitlesDelay = seconds;
    if (m_subtitlesLayer)
        m_subtitlesLayer->setDelay(seconds);
}

void QVAVPlayer::setBackingScaleFactor(double factor) {
    m_backingScaleFactor = factor;
    if (m_subtitlesLayer)
        m_subtitlesLayer->setContentsScale(factor);
}

void QVAVPlayer::setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) {
    m_adjustments = adjustments;
    // Null is passed on as well: the compositor then puts the neutral values back.
    m_compositor->setVideoAdjustments(adjustments);
}
