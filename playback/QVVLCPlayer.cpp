#include "playback/QVVLCPlayer.h"

#include "playback/QVMedia.h"
#include "playback/QVPlaybackFailures.h"
#include "playback/QVPlayerDelegate.h"
#include "playback/QVVLCPlayerOptions.h"
#include "playback/QVVLCVideoView.h"
#include "playback/QVVideoAdjustments.h"

#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileURL.h"
#include "platform/vlc/VLCInstance.h"
#include "platform/vlc/VLCMediaPlayer.h"
#include "subtitles/QVSubtitles.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

using namespace Qt::StringLiterals;
using platform::vlc::MediaPlayer;
using platform::vlc::PlayerEvent;

const QStringList QVVLCPlayer::BaseOptions = {
    u"--play-and-pause"_s, u"--no-color"_s, u"--no-video-title-show"_s, u"--verbose=0"_s, u"--no-sout-keep"_s,
    u"--no-sub-autodetect-file"_s,
    // Idle-sleep prevention is the sleep manager's; input goes to the window.
    u"--no-disable-screensaver"_s, u"--no-mouse-events"_s, u"--no-keyboard-events"_s,
};

QVVLCPlayer::QVVLCPlayer() : m_view(new QVVLCVideoView), m_context(std::make_unique<QObject>()) {
    m_peekLimit = new QTimer(m_context.get());
    m_peekLimit->setSingleShot(true);
    m_peekLimit->setInterval(PeekLimitMs);
    QObject::connect(m_peekLimit, &QTimer::timeout, m_context.get(), [this] {
        if (endPeek() && !m_playing)
            pausePlayer();
    });
    m_view->setWillDestroyHandler([this] {
        // The window is about to lose its native child: libvlc must stop drawing first.
        m_player.reset();
        m_attachedWindow = 0;
    });
}

QVVLCPlayer::~QVVLCPlayer() {
    *m_alive = false;
    m_player.reset();
    m_attachedWindow = 0;
    if (m_view) {
        m_view->setWillDestroyHandler({});
        delete m_view.data();
    }
}

QWidget* QVVLCPlayer::view() const {
    return m_view.data();
}

QStringList QVVLCPlayer::desiredOptions() const {
    return QVVLCPlayerOptions::instanceOptions(BaseOptions, m_style, m_adjustments ? m_adjustments->sharpen() : 0.0f,
                                              m_userParameters.value_or(QVVLCPlayerOptions::userParameters()));
}

QStringList QVVLCPlayer::instanceOptions() const {
    return m_player ? m_instanceOptions : desiredOptions();
}

bool QVVLCPlayer::ensurePlayer() {
    // A style, sharpen or "VLCParams" change since the instance was made applies from
    // this media on: libvlc 3 takes them only at start-up.
    const QStringList desired = desiredOptions();
    if (m_player && desired == m_instanceOptions)
        return true;
    finishPendingSeek();
    endPeek();
    m_player.reset();
    m_attachedWindow = 0;
    m_instanceOptions = desired;
    QString reason;
    auto instance = platform::vlc::Instance::shared(m_instanceOptions, &reason);
    if (!instance) {
        QVInfoLog(u"player", u"libvlc refused its options: %1"_s, reason);
        platform::Error error = ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia);
        QVariantMap info = error.userInfo();
        info.insert(platform::Error::UnderlyingErrorKey,
                    QVariant::fromValue(platform::Error::withDescription(u"VLCErrorDomain"_s, 1, reason)));
        if (auto delegate = m_delegate.lock())
            delegate->playerDidFailWithError(m_playerInstance.lock(), platform::Error(error.domain(), error.code(), info));
        return false;
    }
    m_player = std::make_unique<MediaPlayer>(std::move(instance));
    m_pauseAskedLast = false;
    m_player->setEventHandler([this](const PlayerEvent& event) { handleEvent(event); });
    m_player->setSpuDelay(static_cast<qint64>(m_subtitlesDelay * 1000000.0));
    applyAdjustments();
    return true;
}

void QVVLCPlayer::setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) {
    m_style = style;
    restartIfOptionsChanged();
}

void QVVLCPlayer::restartIfOptionsChanged() {
    // libvlc 3 takes the caption style and sharpen only when an instance starts: a change
    // during playback re-opens the media in a new instance where it was, as it was.
    if (!m_player || !m_player->hasMedia() || !m_media || desiredOptions() == m_instanceOptions)
        return;
    if (m_openingAhead) {
        // Nothing has played: the new instance opens the input ahead in the same way, and a
        // seek asked meanwhile waits for it there.
        auto seek = std::exchange(m_pendingSeekMs, std::nullopt);
        auto seekCompletion = std::exchange(m_pendingSeekCompletion, {});
        endPeek();
        m_player.reset();
        m_attachedWindow = 0;
        if (!ensurePlayer())
            return;
        openAhead(m_media->contentURL());
        m_pendingSeekMs = seek;
        m_pendingSeekCompletion = std::move(seekCompletion);
        updateActiveAudio();
        if (m_loadedSubtitles)
            loadSubtitles(m_loadedSubtitles);
        return;
    }
    const bool hadInput = m_player->hasInput();
    Restore restore{std::max<qint64>(0, m_player->time()), m_player->volume(), isMuted()};
    if (m_pendingSeekMs) // a seek not applied yet goes where it was going
        restore.timeMs = *m_pendingSeekMs;
    const float rate = m_player->rate();
    endPeek();
    m_player.reset();
    m_attachedWindow = 0;
    if (!ensurePlayer())
        return;
    m_player->setMedia(m_media->contentURL());
    m_player->setRate(rate);
    m_inputStarted = false;
    m_pausesAsked = 0;
    if (hadInput) {
        m_restore = restore;
        attachWindow();
        playPlayer();
    }
    updateActiveAudio();
    if (m_loadedSubtitles)
        loadSubtitles(m_loadedSubtitles);
}

bool QVVLCPlayer::finishRestore() {
    const auto restore = std::exchange(m_restore, std::nullopt);
    if (!restore || !m_player)
        return false;
    m_player->setTime(restore->timeMs);
    if (restore->volume >= 0)
        m_player->setVolume(restore->volume);
    m_player->setMuted(restore->muted);
    if (!m_playing) // paused before, or since
        pausePlayer();
    return true;
}

void QVVLCPlayer::setMedia(const std::shared_ptr<QVMedia>& media) {
    m_media = media;
    m_audioChosen = m_audioUnlisted = false;
    endPeek();
    m_endedEarlyAt.reset();
    m_endUntold = false;
    m_restore.reset();
    m_loadedSubtitles.reset();
    m_openingAhead = m_aheadPausePending = m_mediaStartsPaused = false;
    const QUrl url = media ? media->contentURL() : QUrl();
    if (url.isEmpty()) {
        if (m_player)
            m_player->setMedia(QUrl());
        return;
    }
    if (!ensurePlayer())
        return;
    m_inputStarted = false;
    m_lastTime = m_length = 0;
    m_soughtUnplayed.reset();
    m_pausesAsked = 0;
    m_reportedSize = QSize();
    // Only a local file that is there: a network input opened before it is wanted would hold
    // a connection (and a stream's server) for a media that may never play here, and a
    // missing file is the probe's to report.
    if (platform::FileURL::isRegularFile(url))
        openAhead(url);
    else
        m_player->setMedia(url);
    reportState(QVPlayerStateReadyToPlay);
}

std::optional<double> QVVLCPlayer::openedMediaLength() const {
    if (m_length > 0)
        return m_length;
    if (!m_reportedSize.isEmpty())
        return 0.0;
    return std::nullopt;
}

void QVVLCPlayer::openAhead(const QUrl& url) {
    // libvlc makes its video output while the input opens, paused or not, and an output
    // made with no window to draw into opens a top-level window of its own, which no
    // window handed over later replaces: the input opens ahead only into the view's window.
    if (!outputHasWindow()) {
        m_player->setMedia(url);
        return;
    }
    m_player->setMedia(url, true);
    m_mediaStartsPaused = m_openingAhead = m_aheadPausePending = true;
    playPlayer();
}

bool QVVLCPlayer::outputHasWindow() {
    attachWindow();
    return m_attachedWindow != 0 || !QVVLCVideoView::drawsIntoNativeWindows();
}

void QVVLCPlayer::setMediaForNewInput() {
    // The input opened ahead has ended: the next one of this media must not start paused.
    if (!m_player || !m_media || !m_mediaStartsPaused || m_aheadPausePending || m_player->hasInput())
        return;
    m_mediaStartsPaused = false;
    m_player->setMedia(m_media->contentURL());
}

void QVVLCPlayer::play() {
    if (std::exchange(m_endUntold, false) && m_player && !m_player->hasInput()) {
        // The input ended where its data ran out before Play was asked (libvlc took a
        // Play asked of it during a seek only after it had paused there): Play meets that
        // end now, as it would have there, rather than start the media again.
        m_playing = true;
        reportEndedEarly();
        return;
    }
    if (const auto from = std::exchange(m_endedEarlyAt, std::nullopt); from && m_player) {
        // The data ran out there, and libvlc stays at the end of what it read: go on from
        // where the data was.
        std::weak_ptr<bool> alive = m_alive;
        seekToTime(QVPlaybackFailures::placeToGoOnFrom(*from), [this, alive](const std::optional<platform::Error>&) {
            if (const auto living = alive.lock(); living && *living)
                play();
        });
        return;
    }
    m_playing = true;
    if (!m_player)
        return;
    if (endPeek()) {
        // libvlc already plays: the delegate hears it from here.
        reportState(QVPlayerStatePlaying);
        return;
    }
    m_openingAhead = false; // an input opened ahead resumes (or will, once it has paused)
    setMediaForNewInput();
    attachWindow();
    playPlayer();
}

void QVVLCPlayer::attachWindow() {
    // The window goes in once the view is shown (the player window parents it after
    // setting the media), and only a real one: handing libvlc "no window" makes it pick
    // any video output, whatever the options asked for.
    if (!m_view || !m_view->isVisible())
        return;
    if (const quint32 window = m_view->xWindow(); window != m_attachedWindow) {
        m_player->setXWindow(window);
        m_attachedWindow = window;
    }
}

void QVVLCPlayer::pause() {
    m_playing = false;
    if (m_openingAhead)
        return; // paused at its start already, or about to be
    if (m_peeking)
        return; // pauses once libvlc has told the time of the place sought
    pausePlayer();
}

void QVVLCPlayer::startPeek() {
    // Paused, libvlc shows the picture of a place sought but tells no time for it: the
    // time, the labels and the position kept would stay where the pause was. It plays,
    // muted, until it tells the time of that place (or finds no data there), then pauses.
    if (!m_mutedBeforePeek)
        m_mutedBeforePeek = m_player->isMuted();
    m_player->setMuted(true);
    m_peeking = true;
    m_peekLimit->start();
    attachWindow();
    playPlayer();
}

bool QVVLCPlayer::endPeek() {
    if (!m_peeking)
        return false;
    m_peeking = false;
    m_peekLimit->stop();
    if (const auto muted = std::exchange(m_mutedBeforePeek, std::nullopt); muted && m_player)
        m_player->setMuted(*muted);
    return true;
}

void QVVLCPlayer::pausePlayer() {
    if (!m_player)
        return;
    ++m_pausesAsked;
    m_pauseAskedLast = true;
    m_player->pause();
}

void QVVLCPlayer::playPlayer() {
    m_pauseAskedLast = false;
    m_player->play();
}

void QVVLCPlayer::seekToTime(double seconds, const ErrorCompletion& completion) {
    double ms = seconds * 1000.0;
    ms = std::isnan(ms) ? 0.0 : std::clamp(ms, 0.0, 2147483647.0);
    finishPendingSeek();
    m_soughtUnplayed = ms / 1000.0;
    m_endedEarlyAt.reset();
    m_endUntold = false;
    if (m_player && m_openingAhead) {
        // The input opened ahead pauses at its start: the time is set there, once it has.
        m_playing = false;
        m_pendingSeekMs = static_cast<qint64>(ms);
        m_pendingSeekCompletion = completion;
        if (!m_aheadPausePending)
            finishOpeningAheadSeek();
        return;
    }
    if (m_player && !m_player->hasInput()) {
        // Without an input (never started, stopped or ended) libvlc drops a new time:
        // start playing and set it once libvlc plays, then pause there.
        m_playing = false;
        m_pendingSeekMs = static_cast<qint64>(ms);
        m_pendingSeekCompletion = completion;
        setMediaForNewInput();
        attachWindow();
        playPlayer();
        return;
    }
    if (m_player) {
        m_player->setTime(static_cast<qint64>(ms));
        m_playing = false;
        startPeek();
    }
    if (completion)
        platform::dispatchAsyncMain([completion] { completion(std::nullopt); });
}

bool QVVLCPlayer::applyPendingSeek() {
    if (!m_pendingSeekMs || !m_player)
        return false;
    m_player->setTime(*m_pendingSeekMs);
    m_playing = false;
    startPeek();
    finishPendingSeek();
    return true;
}

void QVVLCPlayer::finishOpeningAheadSeek() {
    if (!m_pendingSeekMs || !m_player)
        return;
    m_openingAhead = false; // it stays paused, now where the seek put it
    m_player->setTime(*m_pendingSeekMs);
    finishPendingSeek();
    reportState(QVPlayerStatePaused);
}

void QVVLCPlayer::finishPendingSeek() {
    m_pendingSeekMs.reset();
    if (auto completion = std::exchange(m_pendingSeekCompletion, {}))
        platform::dispatchAsyncMain([completion] { completion(std::nullopt); });
}

template <typename F> void QVVLCPlayer::retryLater(F&& retry) {
    QTimer::singleShot(RetryIntervalMs, m_context.get(), std::forward<F>(retry));
}

QList<platform::vlc::TrackDescription> QVVLCPlayer::audioTracks() const {
    if (m_audioTracksReader)
        return m_audioTracksReader();
    return m_player ? m_player->audioTracks() : QList<platform::vlc::TrackDescription>();
}

void QVVLCPlayer::updateActiveAudio() {
    if (!m_player || !m_media)
        return;
    m_audioChosen = true;
    if (audioTracks().isEmpty()) {
        retryLater([this] { updateActiveAudio(); });
        return;
    }
    applyActiveAudio();
}

void QVVLCPlayer::applyActiveAudio() {
    m_audioUnlisted = false;
    const qint64 index = m_media->activeAudioIndex();
    if (index < 0) {
        if (m_player->audioTrack() != -1)
            m_player->setAudioTrack(-1);
        return;
    }
    // libvlc names tracks by stream ids shared with video and text: take the id at the
    // position of the active audio track (after libvlc's "Disable" entry).
    const auto tracks = audioTracks();
    if (index + 1 < tracks.size()) {
        const int id = tracks.at(index + 1).id;
        if (m_player->audioTrack() == id || m_player->setAudioTrack(id))
            return;
    }
    // libvlc lists an input's tracks as it finds them, and a busy machine lets it play the
    // first before it has listed the others: the choice holds until it lists this one.
    m_audioUnlisted = true;
}

void QVVLCPlayer::followActiveAudio(const PlayerEvent& event) {
    // Once playing, the track libvlc plays is the one chosen; a track it lists later is
    // taken when it is the one awaited.
    if (!m_audioChosen || !m_player || !m_media)
        return;
    if (event.type == PlayerEvent::AudioTrackAdded && !m_audioUnlisted)
        return;
    if (!audioTracks().isEmpty())
        applyActiveAudio();
}

void QVVLCPlayer::loadSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) {
    m_loadedSubtitles = subtitles;
    if (!subtitles || !subtitles->areValid()) {
        if (m_player)
            m_player->setSubtitleTrack(-1);
        return;
    }
    if (subtitles->areEmbedded())
        loadEmbeddedSubtitles(subtitles);
    else
        loadExternalSubtitles(subtitles);
}

void QVVLCPlayer::loadEmbeddedSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) {
    if (!m_media || !m_player)
        return;
    const auto track = m_media->textTrackWithSubtitles(subtitles);
    if (!track)
        return;
    const auto entries = m_player->subtitleTracks();
    if (entries.isEmpty()) {
        retryLater([this, subtitles] { loadSubtitles(subtitles); });
        return;
    }
    const auto textTracks = m_media->textTracks().value_or(QVMedia::TrackList());
    const qsizetype position = textTracks.indexOf(track);
    if (position >= 0 && position + 1 < entries.size())
        m_player->setSubtitleTrack(entries.at(position + 1).id);
}

void QVVLCPlayer::loadExternalSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) {
    std::weak_ptr<bool> alive = m_alive;
    subtitles->temporaryPathWithCompletion(
        [this, alive](const std::optional<QString>& path, const std::optional<platform::Error>& error) {
            platform::dispatchAsyncMain([this, alive, path, error] {
                const auto living = alive.lock();
                if (!living || !*living)
                    return;
                if (path) {
                    if (m_player)
                        m_player->addSubtitleFile(*path);
                } else if (auto delegate = m_delegate.lock()) {
                    delegate->playerDidFailToLoadSubtitlesWithError(
                        m_playerInstance.lock(), error.value_or(ErrorQV::qvErrorWithCode(QVErrorCodeInvalidSubtitlesFormat)));
                }
            });
        });
}

void QVVLCPlayer::setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) {
    m_adjustments = adjustments;
    applyAdjustments();
    restartIfOptionsChanged(); // sharpen
}

void QVVLCPlayer::applyAdjustments() {
    if (!m_player || !m_adjustments)
        return;
    const QVVideoAdjustments& a = *m_adjustments;
    if (!(a.hasContrast() || a.hasBrightness() || a.hasHue() || a.hasSaturation() || a.hasGamma())) {
        m_player->setAdjustEnabled(false);
        return;
    }
    m_player->setAdjustEnabled(false);
    m_player->setAdjustValue(MediaPlayer::Contrast, a.contrast());
    m_player->setAdjustValue(MediaPlayer::Brightness, a.brightness());
    // The adjust filter turns by -180...180 degrees: the same angle above 180.
    m_player->setAdjustValue(MediaPlayer::Hue, static_cast<float>(a.hue() > 180 ? a.hue() - 360 : a.hue()));
    m_player->setAdjustValue(MediaPlayer::Saturation, a.saturation());
    m_player->setAdjustValue(MediaPlayer::Gamma, a.gamma());
    m_player->setAdjustEnabled(false);
    m_player->setAdjustEnabled(true);
}

float QVVLCPlayer::rate() const {
    return m_player ? m_player->rate() : 1.0f;
}

void QVVLCPlayer::setRate(float rate) {
    if (m_player && m_player->rate() != rate)
        m_player->setRate(rate);
}

float QVVLCPlayer::volume() const {
    return m_player ? static_cast<float>(m_player->volume()) / 100.0f : 0.0f;
}

void QVVLCPlayer::setVolume(float volume) {
    if (m_player)
        m_player->setVolume(static_cast<int>(volume * 100.0f));
}

bool QVVLCPlayer::isMuted() const {
    if (m_mutedBeforePeek)
        return *m_mutedBeforePeek;
    return m_player && m_player->isMuted();
}

void QVVLCPlayer::setMuted(bool muted) {
    if (m_mutedBeforePeek) {
        m_mutedBeforePeek = muted; // heard once the engine has told the place sought
        return;
    }
    if (m_player)
        m_player->setMuted(muted);
}

void QVVLCPlayer::setSubtitlesDelay(double seconds) {
    m_subtitlesDelay = seconds;
    if (m_player)
        m_player->setSpuDelay(static_cast<qint64>(seconds * 1000000.0));
}

void QVVLCPlayer::reportState(QVPlayerState state) {
    if (auto delegate = m_delegate.lock())
        delegate->playerDidChangeState(m_playerInstance.lock(), state);
}

bool QVVLCPlayer::handleRestoringEvent(const PlayerEvent& event) {
    // While a new instance catches up with the old one, the delegate hears nothing of its
    // opening, its first times and its first playing: the session goes on as it was.
    switch (event.type) {
    case PlayerEvent::Opening:
    case PlayerEvent::Buffering:
    case PlayerEvent::TimeChanged:
    case PlayerEvent::Paused:
    case PlayerEvent::Stopped:
        return true;
    case PlayerEvent::Playing:
        if (m_player)
            m_player->setSpuDelay(static_cast<qint64>(m_subtitlesDelay * 1000000.0));
        m_inputStarted = true;
        m_pausesAsked = 0;
        finishRestore();
        applyPendingSeek(); // asked for while the new instance opened
        return true;
    case PlayerEvent::EndReached:
    case PlayerEvent::EncounteredError:
        m_restore.reset(); // nothing left to restore: reported as usual
        return false;
    default:
        return false;
    }
}

bool QVVLCPlayer::handleOpeningAheadEvent(const PlayerEvent& event) {
    switch (event.type) {
    case PlayerEvent::Opening:
    case PlayerEvent::Buffering:
    case PlayerEvent::TimeChanged:
        return m_openingAhead; // news to no one until play() is asked
    case PlayerEvent::Playing:
        // The input's start, just before it pauses there: the playing to report is the one
        // that follows, when it resumes (play() asked before the pause resumes it after).
        if (!m_aheadPausePending)
            return false;
        if (m_player)
            m_player->setSpuDelay(static_cast<qint64>(m_subtitlesDelay * 1000000.0));
        return true;
    case PlayerEvent::Paused:
        if (!m_aheadPausePending)
            return false;
        m_aheadPausePending = false;
        // Still waiting, it is where it should be (a seek asked meanwhile goes there now);
        // asked to play meanwhile, libvlc resumes right after this pause.
        if (m_openingAhead)
            finishOpeningAheadSeek();
        return true;
    case PlayerEvent::Stopped:
    case PlayerEvent::EndReached:
    case PlayerEvent::EncounteredError:
        m_openingAhead = m_aheadPausePending = false;
        return false;
    default:
        return false;
    }
}

void QVVLCPlayer::reportFailure() {
    // libvlc says only that the input failed; what the user is told comes from where the
    // media lives and whether it had played. "Can't be played" stays the nil error.
    const QUrl url = m_media ? m_media->contentURL() : QUrl();
    const auto kind = QVPlaybackFailures::kindOfVLCError(url, m_inputStarted || m_lastTime > 0);
    m_inputStarted = false;
    QVInfoLog(u"player", u"libvlc failed to play %1"_s, url.toDisplayString(QUrl::RemoveUserInfo));
    std::optional<platform::Error> error;
    if (kind != QVPlaybackFailures::Kind::Unplayable)
        error = QVPlaybackFailures::errorOfKind(kind);
    if (auto delegate = m_delegate.lock())
        delegate->playerDidFailWithError(m_playerInstance.lock(), error);
}

bool QVVLCPlayer::reportEnd() {
    // libvlc's last time comes a few frames before the end: a media played to its end
    // reports its length, so that the controller sees it at its end. One whose data ran
    // out early stops where it stopped.
    const double length = m_length > 0 ? m_length : (m_media ? m_media->duration() : 0.0);
    // A place sought at the very end counts as reached there.
    const auto sought = std::exchange(m_soughtUnplayed, std::nullopt);
    const double last = sought && !QVPlaybackFailures::endedEarly(*sought, length) ? *sought : m_lastTime;
    const auto end = QVPlaybackFailures::timeAtEnd(last, length);
    if (!end)
        return QVPlaybackFailures::endedEarly(last, length);
    m_lastTime = *end;
    if (auto delegate = m_delegate.lock())
        delegate->playerDidUpdateTime(m_playerInstance.lock(), *end);
    return false;
}

void QVVLCPlayer::reportEndedEarly() {
    // libvlc ends a file whose data runs out as it ends a whole one: the user is told, and
    // Play goes on from the last place played rather than doing nothing at libvlc's end.
    m_playing = false;
    m_endedEarlyAt = m_lastTime;
    QVInfoLog(u"player", u"%1 ended at %2 s of %3 s"_s,
              m_media ? m_media->contentURL().toDisplayString(QUrl::RemoveUserInfo) : QString(), m_lastTime,
              m_length > 0 ? m_length : (m_media ? m_media->duration() : 0.0));
    if (auto delegate = m_delegate.lock())
        delegate->playerDidFailWithError(m_playerInstance.lock(),
                                         QVPlaybackFailures::errorOfKind(QVPlaybackFailures::Kind::Incomplete));
}

void QVVLCPlayer::reportVideoSize() {
    if (!m_player)
        return;
    const QSize size = m_player->videoSize();
    if (size.isEmpty() || size == m_reportedSize)
        return;
    m_reportedSize = size;
    if (auto delegate = m_delegate.lock())
        delegate->playerDidUpdateVideoSize(m_playerInstance.lock(), QSizeF(size));
}

void QVVLCPlayer::handleEvent(const PlayerEvent& event) {
    if (m_eventObserver)
        m_eventObserver(event);
    // Read once: this runs for every event libvlc sends, several a second while it plays.
    static const bool tracing = QVDebugLogEnabled(u"vlc");
    if (tracing) {
        static const char* const names[] = {"opening", "buffering", "playing", "paused", "stopped", "end",
                                            "error", "time", "length", "vout", "parsed", "audio track"};
        static_assert(std::size(names) == PlayerEvent::AudioTrackAdded + 1);
        QVDebugLog(u"vlc", u"%1 %2%3 (playing %4, peeking %5, pauses asked %6, sought %7, last %8)"_s,
                   QString::fromLatin1(names[event.type]),
                   event.type == PlayerEvent::Buffering ? QString::number(event.cache) : QString::number(event.value),
                   event.echo ? u" echo"_s : QString(), m_playing, m_peeking, m_pausesAsked,
                   m_soughtUnplayed ? QString::number(*m_soughtUnplayed) : u"-"_s, m_lastTime);
    }
    if (event.type == PlayerEvent::Playing || event.type == PlayerEvent::AudioTrackAdded)
        followActiveAudio(event);
    if ((m_openingAhead || m_aheadPausePending) && handleOpeningAheadEvent(event))
        return;
    if (m_restore && handleRestoringEvent(event))
        return;
    switch (event.type) {
    case PlayerEvent::Stopped:
        m_inputStarted = false;
        endPeek();
        reportState(QVPlayerStatePaused);
        break;
    case PlayerEvent::EndReached: {
        m_inputStarted = false;
        endPeek();
        // Told only to one who wanted it to play; otherwise at the next Play, unless the
        // end of this data was told already (libvlc can end the input after its pause at
        // the end, when it takes a Play asked before): Play then goes on from there.
        const bool endedEarly = reportEnd();
        reportState(QVPlayerStatePaused);
        if (endedEarly && m_playing)
            reportEndedEarly();
        else
            m_endUntold = endedEarly && !m_endedEarlyAt;
        break;
    }
    case PlayerEvent::Paused: {
        // A pause nobody asked for while playing is "--play-and-pause" at the end of the input;
        // one during a peek is the end of the data at the place sought, which never counts.
        bool early = false;
        if (m_pausesAsked > 0)
            --m_pausesAsked;
        else if (m_playing)
            early = reportEnd();
        endPeek();
        reportState(QVPlayerStatePaused);
        if (early)
            reportEndedEarly();
        break;
    }
    case PlayerEvent::Opening:
        m_inputStarted = false;
        reportState(QVPlayerStateOpening);
        break;
    case PlayerEvent::Buffering:
        // libvlc announces its cache level all along the playback of an input: only
        // before the input first plays is that buffering (a full cache never is).
        if (event.cache >= 100.0f || m_inputStarted)
            break;
        if (!m_seeking && m_playing)
            reportState(QVPlayerStateOpening);
        else if (m_pendingSeekMs)
            break; // opened to take a time sought: it pauses there once it has told it
        else if (m_pauseAskedLast)
            m_playing = false; // libvlc drops what an opening input has no room for: ask once
        else
            pause();
        break;
    case PlayerEvent::EncounteredError:
        reportFailure();
        break;
    case PlayerEvent::Playing:
        m_pausesAsked = 0; // what was asked before is settled
        // libvlc keeps the subtitle delay per input: give it to each new one.
        if (m_player)
            m_player->setSpuDelay(static_cast<qint64>(m_subtitlesDelay * 1000000.0));
        m_inputStarted = true;
        if (applyPendingSeek() || m_peeking)
            break;
        if (m_seeking)
            pause();
        else if (m_playing)
            reportState(QVPlayerStatePlaying);
        break;
    case PlayerEvent::TimeChanged: {
        if (event.echo)
            break; // only what was asked for, data there or not
        const double seconds = static_cast<double>(event.value) / 1000.0;
        if (m_soughtUnplayed) {
            if (seconds < *m_soughtUnplayed - SoughtTimeSlack)
                break; // from before the seek
            m_soughtUnplayed.reset(); // libvlc played there: the place has data
        }
        if (endPeek() && !m_playing)
            pausePlayer();
        m_lastTime = seconds;
        if (auto delegate = m_delegate.lock())
            delegate->playerDidUpdateTime(m_playerInstance.lock(), seconds);
        break;
    }
    case PlayerEvent::Vout:
    case PlayerEvent::MediaParsed:
        reportVideoSize();
        break;
    case PlayerEvent::LengthChanged:
        m_length = static_cast<double>(event.value) / 1000.0;
        break;
    case PlayerEvent::AudioTrackAdded:
        break;
    }
}
