/*
 * Runs a real playback engine without a window, passing the player's calls on to it and reporting
 * many of them to an optional observer. setMedia discards the old engine and builds a new one,
 * handing it the stored style, adjustments and delegate; later calls reach that engine, or do
 * little or nothing when there is none. close tears it down once, between two delegate calls. The
 * object must be owned by a shared_ptr, since it hands out pointers to itself.
 */
#include "tests/support/HeadlessPlayer.h"

#include "playback/QVAVPlayer.h"
#include "playback/QVEngineChoice.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayerDelegate.h"
#include "playback/QVVLCPlayer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "subtitles/QVSubtitles.h"

namespace qvtest {

HeadlessPlayer::HeadlessPlayer(Engine kind) : m_kind(kind) {}

HeadlessPlayer::~HeadlessPlayer() = default;

// Null when there is no engine or the current one is not a QVVLCPlayer.
QVVLCPlayer* HeadlessPlayer::engine() const {
    return dynamic_cast<QVVLCPlayer*>(m_engine.get());
}

void HeadlessPlayer::note(const QString& call, const QString& text) {
    if (m_observer)
        m_observer(call, text);
}

void HeadlessPlayer::setMedia(const std::shared_ptr<QVMedia>& media) {
    m_media = media;
    // The old engine goes before the observer hears of the new media, so an observer called here
    // finds no engine. Null media ends with none.
    m_engine.reset();
    note(QStringLiteral("setMedia"), media ? media->contentURL().toString() : QString());
    if (!media)
        return;
    // A fresh engine for every media, as the window makes one.
    const bool second = m_kind == Engine::GStreamer ||
                        (m_kind == Engine::Chosen && QVEngineChoice::secondEngineSupportsMedia(*media));
    if (second) {
        m_engine = std::make_unique<QVAVPlayer>(QVAVPlayer::Options{.fakeAudio = true});
    } else {
        auto vlc = std::make_unique<QVVLCPlayer>();
        // The dummy outputs let VLC play on a machine without a display or sound device.
        vlc->setUserParameters({QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy")});
        m_engine = std::move(vlc);
    }
    ++enginesMade;
    // Makes enginesPlayed count engines, not calls: three play() calls on one engine add 1, and
    // the first after another setMedia adds 1 more.
    m_enginePlayed = false;
    // Style, adjustments, player and delegate are set before the media, so they are in place when
    // the engine receives it.
    m_engine->setSubtitlesStyle(m_style);
    m_engine->setVideoAdjustments(m_adjustments);
    m_engine->setPlayerInstance(weak_from_this());
    m_engine->setDelegate(m_delegate);
    m_engine->setMedia(media);
    // Tested again because the delegate is already connected: if it closes this player during
    // setMedia, the engine is gone.
    if (m_engine) {
        m_engine->updateActiveAudio();
        if (const auto subtitles = media->activeSubtitles(); subtitles && subtitles->areValid())
            m_engine->loadSubtitles(subtitles);
    }
}

std::optional<double> HeadlessPlayer::openedMediaLength() const {
    return m_engine ? m_engine->openedMediaLength() : std::nullopt;
}

void HeadlessPlayer::mediaDidUpdate() {
    note(QStringLiteral("mediaDidUpdate"));
    if (!m_engine || !m_media)
        return;
    m_engine->updateActiveAudio();
    if (const auto subtitles = m_media->activeSubtitles(); subtitles && subtitles->areValid())
        m_engine->loadSubtitles(subtitles);
}

void HeadlessPlayer::setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) {
    // Kept for engines made later, unlike the subtitles delay, which goes only to the current one.
    m_adjustments = adjustments;
    if (m_engine)
        m_engine->setVideoAdjustments(adjustments);
}

void HeadlessPlayer::setSubtitlesDelay(double seconds) {
    if (m_engine)
        m_engine->setSubtitlesDelay(seconds);
}

void HeadlessPlayer::updateActiveAudio() {
    if (m_engine)
        m_engine->updateActiveAudio();
}

void HeadlessPlayer::updateActiveSubtitles() {
    if (m_engine && m_media)
        m_engine->loadSubtitles(m_media->activeSubtitles());
}

void HeadlessPlayer::play() {
    note(QStringLiteral("play"));
    if (m_engine) {
        if (!std::exchange(m_enginePlayed, true))
            ++enginesPlayed;
        m_engine->play();
    }
}

void HeadlessPlayer::pause() {
    note(QStringLiteral("pause"));
    if (m_engine)
        m_engine->pause();
}

void HeadlessPlayer::close() {
    if (closeCount > 0)
        return;
    // Raised before the delegate is called, so a close() from inside its callbacks returns at
    // once.
    ++closeCount;
    note(QStringLiteral("close"));
    // Keeps this object alive until the end, even if the delegate drops its last reference.
    // Locking the delegate once sends both calls to the same one.
    auto self = shared_from_this();
    const auto delegate = m_delegate.lock();
    if (delegate)
        delegate->playerWillClose(self);
    m_engine.reset();
    if (delegate)
        delegate->playerDidClose(self);
}

void HeadlessPlayer::setTitle(const std::optional<QString>& title, const std::optional<QString>&) {
    note(QStringLiteral("title"), title.value_or(QString()));
}

// The first value is ignored; only the time counts. Without an engine the completion still runs,
// without an error, but later on the main queue and not inside this call.
void HeadlessPlayer::seekToValue(double, double time, const ErrorCompletion& completion) {
    note(QStringLiteral("seek"), QString::number(time));
    if (m_engine) {
        m_engine->seekToTime(time, completion);
        return;
    }
    platform::DispatchQueue::main()->async([completion] {
        if (completion)
            completion(std::nullopt);
    });
}

// False means that the rate was not passed on, for want of an engine or because it cannot play at
// that rate.
bool HeadlessPlayer::setPlaybackRate(double rate) {
    if (!m_engine || !m_engine->canPlayAtRate(float(rate)))
        return false;
    m_engine->setRate(float(rate));
    return true;
}

void HeadlessPlayer::setCornerText(const std::optional<QString>& text) {
    // cornerTexts collects only texts that were set; clearing the text shows up just in the note,
    // as an empty string.
    if (text)
        cornerTexts << *text;
    note(QStringLiteral("cornerText"), text.value_or(QString()));
}

void HeadlessPlayer::showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) {
    // Picks the first item; an empty list gives an invalid QVariant. The answer arrives through
    // the main queue, after this call has returned, and the completion must be callable.
    const QVariant choice = items.value(0);
    platform::DispatchQueue::main()->async([completion, choice] { completion(choice); });
}

} // namespace qvtest
