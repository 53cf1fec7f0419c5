// Audio and subtitles choice, subtitles delay and size, the volume message, corner
// texts and the sleep-timer text.

#include "playback/QVPlayersController.h"

#include "playback/QVMedia.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersControllerSupport.h"
#include "playback/QVSleepManager.h"

#include "core/QVSettingsManager.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesStyle.h"

#include <QTimer>

#include <cmath>

using namespace QVPlayersControllerSupport;

// Carries out the person's choices of audio and subtitles and writes the short messages over the
// picture. A choice is first stored in the media as an active index or in the subtitles as a
// delay, and then the player is told to take it up. Messages about delay, volume and minor errors
// all pass through showCornerText, which keeps at most one timer per player in m_cornerTextTimers.
// The subtitles size and the sleep text are instead pushed to all players at once.
void QVPlayersController::playerDidSelectTrack(const PlayerPtr& player, const std::shared_ptr<QVTrackProtocol>& track) {
    if (auto subtitles = std::dynamic_pointer_cast<QVSubtitles>(track)) {
        playerDidSelectSubtitles(player, subtitles);
        return;
    }
    const auto info = infoWithPlayer(player);
    if (!track || track->trackType() != QVTrackTypeAudio || !info || !info->media)
        return;
    const auto audio = info->media->audioTracks().value_or(QVMedia::TrackList{});
    for (qsizetype i = 0; i < audio.size(); ++i) {
        // Found by identity, not by language or title, so two alike tracks are not confused. A
        // track that is not in this media's list changes nothing.
        if (audio.at(i).get() == track.get()) {
            info->media->setActiveAudioIndex(i);
            player->updateActiveAudio();
            return;
        }
    }
}

void QVPlayersController::playerDidSelectSubtitles(const PlayerPtr& player, const std::shared_ptr<QVSubtitles>& subtitles) {
    const auto info = infoWithPlayer(player);
    if (!info || !info->media)
        return;
    const auto& list = info->media->subtitles();
    const qsizetype at = list.indexOf(subtitles);
    double delay = 0;
    // Null, invalid or unlisted subtitles all end at index 0 with a delay of 0. Otherwise the
    // delay kept on the chosen subtitles comes back with them, and is shown only if there is one.
    if (subtitles && at >= 0 && subtitles->areValid()) {
        if (subtitles->delay() != 0)
            showSubtitlesDelay(subtitles->delay(), player);
        info->media->setActiveSubtitlesIndex(at);
        delay = subtitles->delay();
    } else {
        info->media->setActiveSubtitlesIndex(0);
    }
    player->updateActiveSubtitles();
    player->setSubtitlesDelay(delay);
}

void QVPlayersController::playerDidIncreaseSubtitlesDelay(const PlayerPtr& player) {
    updateSubtitlesDelayWithPlayer(player, 0.1);
}

void QVPlayersController::playerDidDecreaseSubtitlesDelay(const PlayerPtr& player) {
    updateSubtitlesDelayWithPlayer(player, -0.1);
}

void QVPlayersController::updateSubtitlesDelayWithPlayer(const PlayerPtr& player, double delta) {
    const auto info = infoWithPlayer(player);
    const auto subtitles = info && info->media ? info->media->activeSubtitles() : nullptr;
    if (!subtitles)
        return;
    double delay = subtitles->delay() + delta;
    // Steps of 0.1 do not add up exactly: three up and three down leave a tiny remainder. Snapping
    // it to 0 keeps the delay message from appearing the next time these subtitles are chosen.
    if (std::fabs(delay) < 0.05)
        delay = 0;
    subtitles->setDelay(delay);
    player->setSubtitlesDelay(delay);
    showSubtitlesDelay(delay, player);
}

void QVPlayersController::showSubtitlesDelay(double delay, const PlayerPtr& player) {
    // One decimal hides the rounding of the sums: 0.30000000000000004 is shown as 0.3.
    showCornerText(format(QStringLiteral("Subtitles delay: %@s"), {QString::number(delay, 'f', 1)}), player, 3);
}

void QVPlayersController::applySettingsToSubtitlesStyle(QVSubtitlesStyle& style) {
    // Indexed by the setting, from the largest size to the smallest: 0 gives 20 and 4 gives 6. A
    // setting outside 0 to 4 leaves the style as it was.
    static const qint64 sizes[] = {20, 18, 16, 12, 6};
    const qint64 setting = QVSettingsManager::sharedManager().integerForSetting(QStringLiteral("subtitles-size"));
    if (setting >= 0 && setting < qint64(std::size(sizes)))
        style.setRelativeFontSize(sizes[setting]);
}

void QVPlayersController::updateSubtitlesInAllPlayers() {
    for (const auto& [key, info] : m_playerInfos) {
        const PlayerPtr player = info->player;
        if (!player)
            continue;
        // A player without a style gets its own copy of the default, so changing its size does not
        // touch the others. An existing style is changed in place, and only its size.
        auto style = player->subtitlesStyle() ? player->subtitlesStyle()
                                              : std::make_shared<QVSubtitlesStyle>(QVSubtitlesStyle::defaultStyle());
        applySettingsToSubtitlesStyle(*style);
        player->setSubtitlesStyle(style);
    }
}

void QVPlayersController::playerDidChangeVolumeToValue(const PlayerPtr& player, double value) {
    // NaN and both infinities count as 0, so positive infinity shows 0% and not 100%. Finite
    // values are held between 0 and 1: 1.5 shows 100%, and 0.256 shows 26%.
    double v = std::isfinite(value) ? value : 0;
    v = v < 1 ? v : 1;
    v = v > 0 ? v : 0;
    const QString text = localized(QStringLiteral("Volume: %d%%"))
                             .replace(QStringLiteral("%d"), QString::number(qint64(std::round(100 * v))))
                             .replace(QStringLiteral("%%"), QStringLiteral("%"));
    showCornerText(text, player, 3);
}

void QVPlayersController::showCornerText(const QString& text, const PlayerPtr& player, double duration) {
    if (!player)
        return;
    const void* key = infoKeyWithPlayer(player);
    // Destroying the old timer stops it; otherwise the timeout of an earlier message would wipe
    // this one too soon.
    m_cornerTextTimers.erase(key);
    player->setCornerText(text);
    // A negative or non-finite duration asks for the default time, while 0 leaves the text up
    // until something replaces or clears it.
    if (duration < 0 || !std::isfinite(duration))
        duration = m_c.intervals.cornerTextDefault;
    if (duration == 0)
        return;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setInterval(std::chrono::milliseconds(qint64(duration * 1000)));
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayer> weakPlayer = player;
    QObject::connect(timer.get(), &QTimer::timeout, [weakSelf, weakPlayer] {
        auto self = weakSelf.lock();
        auto player = weakPlayer.lock();
        if (self && player)
            self->clearCornerTextWithPlayer(player);
    });
    timer->start();
    // The map owns the timer, so it lives until the next message for this player or until
    // clearCornerTextWithPlayer takes it out.
    m_cornerTextTimers[key] = std::move(timer);
}

// Runs from the timer's timeout, but also copes with a player that has no timer, as after a
// message with duration 0.
void QVPlayersController::clearCornerTextWithPlayer(const PlayerPtr& player) {
    const auto it = m_cornerTextTimers.find(infoKeyWithPlayer(player));
    if (it != m_cornerTextTimers.end()) {
        // Deleting the timer from inside its own timeout is deferred to the event loop.
        it->second->stop();
        it->second.release()->deleteLater();
        m_cornerTextTimers.erase(it);
    }
    player->setCornerText(std::nullopt);
}

void QVPlayersController::showNonFatalErrorWithPlayer(const PlayerPtr& player, const QString& formatText,
                                                      const platform::Error& error) {
    const QString description = error.localizedDescription();
    // The description fills the "%@" of the localised text; with an empty format it stands alone.
    const QString text = formatText.isEmpty() ? description : format(formatText, {description});
    showCornerText(text, player, m_c.intervals.nonFatalErrorText);
}

void QVPlayersController::updateTimeUntilSleepInPlayers() {
    // Without a scheduled sleep, or without a text for it, the players get an empty string, which
    // replaces an earlier countdown.
    const QString text = sleepManager().isSleepScheduled()
        ? sleepManager().timeIntervalUntilSleepShortText().value_or(QString())
        : QString();
    for (const auto& [key, info] : m_playerInfos) {
        if (info->player)
            info->player->setSleepTimerText(text);
    }
}

void QVPlayersController::sleepTimerTick() {
    updateTimeUntilSleepInPlayers();
}
