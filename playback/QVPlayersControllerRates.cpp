// Fast-forward and rewind (by the engine, or emulated by timed seeks), slider seeks
// and jumps.

#include "playback/QVPlayersController.h"

#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersControllerSupport.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>

using namespace QVPlayersControllerSupport;

namespace {

// Speeds in ascending order, used for both directions with the sign kept apart. The first one must
// match the -2 used when rewinding starts from normal speed.
constexpr std::array<qint64, 5> RateSteps{2, 5, 10, 30, 60};

double valueOf(double time, double duration) {
    // -1 tells the player that no relative place is known. The result isn't clamped, so a time
    // outside the media gives a value outside 0 to 1.
    return duration > 0 && std::isfinite(duration) ? time / duration : -1;
}

} // namespace

void QVPlayersController::playerDidIncreasePlaybackRate(const PlayerPtr& player) {
    changePlaybackRateWithPlayer(player, true);
}

void QVPlayersController::playerDidDecreasePlaybackRate(const PlayerPtr& player) {
    changePlaybackRateWithPlayer(player, false);
}

// Steps through the speeds, where "up" means away from normal speed in the current direction.
// Increasing goes 1, 2, 5 and on to 60, then wraps to 2. Decreasing from 1 gives -2, then -5,
// while increasing from -5 slows the rewind to -2 and then returns to 1.
void QVPlayersController::changePlaybackRateWithPlayer(const PlayerPtr& player, bool increase) {
    const auto info = infoWithPlayer(player);
    if (!info)
        return;
    const double r = info->playbackRate;
    const bool up = (increase && r >= 0) || (!increase && r < 0);
    // Normal speed isn't in the table, so it leaves i at -1.
    qsizetype i = -1;
    for (qsizetype k = 0; k < qsizetype(RateSteps.size()); ++k) {
        if (double(RateSteps[k]) == std::fabs(r))
            i = k;
    }
    qsizetype j = up ? i + 1 : i - 1;
    // One step down from 2 or -2 lands on normal speed, and playback is asked for explicitly.
    if (j == -1) {
        updatePlaybackRate(1, info, player);
        player->play();
        return;
    }
    // Reached by decreasing from normal speed, where i is -1 and the step goes down: rewinding
    // starts.
    if (j == -2) {
        updatePlaybackRate(-2, info, player);
        return;
    }
    // Past the fastest speed it wraps to the slowest, keeping the direction: 60 becomes 2, and -60
    // becomes -2.
    if (j >= qsizetype(RateSteps.size()))
        j = 0;
    updatePlaybackRate((r < 0 ? -1.0 : 1.0) * double(RateSteps[j]), info, player);
}

// Asks the engine for the rate first and falls back to timed seeks when it refuses.
void QVPlayersController::updatePlaybackRate(double rate, const InfoPtr& info, const PlayerPtr& player) {
    // Asking for the current rate again leaves a running seek timer undisturbed.
    if (rate == info->playbackRate)
        return;
    player->setPlayButtonType(QVPlayButtonTypePause);
    // Tests the old rate, so it must come before the new one is stored. Paused media is started
    // first, so that the new rate has playback to act on.
    if (info->state == QVPlayerStatePaused && info->playbackRate == 1)
        player->play();
    // Stops any emulation of the previous rate before the engine is asked, so that old seeks don't
    // compete with the new rate.
    info->playbackRateTimer.reset();
    info->playbackRate = rate;
    const QString text = QStringLiteral("%1x").arg(qint64(std::fabs(rate)));
    // Rewind speeds show on the left and forward speeds on the right; normal speed clears both.
    player->setLeftPlaybackRateText(rate < 0 ? std::optional<QString>(text) : std::nullopt);
    player->setRightPlaybackRateText(rate > 0 && rate != 1 ? std::optional<QString>(text) : std::nullopt);
    if (player->setPlaybackRate(rate))
        return;
    // The emulation counts from its own last target rather than from the engine's time, which may
    // lag behind the seeks.
    info->playbackLastSeekTime = info->currentTime;
    info->playbackRateTimer = std::make_unique<QTimer>();
    info->playbackRateTimer->setInterval(m_c.intervals.playbackRateTick);
    // The record owns the timer, so a strong reference to the record in its callback would form a
    // cycle and keep both alive.
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayerInfo> weakInfo = info;
    QObject::connect(info->playbackRateTimer.get(), &QTimer::timeout, [weakSelf, weakInfo] {
        auto self = weakSelf.lock();
        auto info = weakInfo.lock();
        if (self && info)
            self->playbackRateTick(info);
    });
    info->playbackRateTimer->start();
}

void QVPlayersController::playbackRateTick(const InfoPtr& info) {
    const PlayerPtr player = info->player;
    // At normal speed there is nothing to emulate, even if the engine refused that rate and a
    // timer was started.
    if (info->playbackRate == 1 || !player)
        return;
    const double tick = std::chrono::duration<double>(m_c.intervals.playbackRateTick).count();
    // Media seconds covered per tick: at -10 with a tick of half a second, 100 becomes 95.
    double t = info->playbackLastSeekTime + info->playbackRate * tick;
    // Overshooting an edge first seeks exactly to it, and the next tick ends the emulation. With a
    // step of -5 from 3, this tick goes to 0 and the following one finishes.
    if (t < 0) {
        if (info->playbackLastSeekTime <= 0) {
            finishPlaybackRateTimerWithInfo(info);
            return;
        }
        t = 0;
    } else if (t > info->duration) {
        // An unknown duration of 0 also ends here, so emulated fast-forward stops at its first
        // tick.
        if (info->playbackLastSeekTime >= info->duration) {
            finishPlaybackRateTimerWithInfo(info);
            return;
        }
        t = info->duration;
    }
    info->playbackLastSeekTime = t;
    // The result is ignored because the next tick seeks again from the stored target.
    player->seekToValue(valueOf(t, info->duration), t, [](const std::optional<platform::Error>&) {});
}

void QVPlayersController::finishPlaybackRateTimerWithInfo(const InfoPtr& info) {
    const PlayerPtr player = info->player;
    if (!player)
        return;
    // Must come before the pause: it shows the pause button and drops the timer, and the lines
    // below then set the final paused look.
    updatePlaybackRate(1, info, player);
    player->pause();
    player->setPlayButtonType(QVPlayButtonTypePlay);
}

void QVPlayersController::playerDidBeginSeeking(const PlayerPtr& player) {
    // A repeated begin must not overwrite the notes of the first one, since the player is paused
    // by then and would look as if it hadn't been playing.
    if (const auto info = infoWithPlayer(player); info && !info->seeking) {
        // Read before the rate is reset below. Fast-forward or rewind counts as playing, so normal
        // playback resumes after the drag.
        info->wasPlayingBeforeSeek = info->state == QVPlayerStatePlaying || info->playbackRate != 1;
        info->toldFailuresAtSeekStart = info->toldFailures;
        // Ends any emulated seeking, which would fight the slider for the position.
        if (info->playbackRate != 1)
            updatePlaybackRate(1, info, player);
        info->seeking = true;
    }
    player->pause();
}

void QVPlayersController::playerDidSeekToValue(const PlayerPtr& player, double value) {
    const auto info = infoWithPlayer(player);
    if (!info)
        return;
    // Stored even while a seek is in flight, so that its completion can pick up the newest value.
    info->nextSeekValue = value;
    if (!info->isPerformingSeek)
        performSliderSeek(info, player, value);
}

// One slider seek in flight; the latest value asked for meanwhile is sought next.
void QVPlayersController::performSliderSeek(const InfoPtr& info, const PlayerPtr& player, double value) {
    // Set before the seek is asked, so slider moves arriving meanwhile are just noted.
    info->isPerformingSeek = true;
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayer> weakPlayer = player;
    player->seekToValue(value, value * info->duration, [weakSelf, weakPlayer, info, value](const std::optional<platform::Error>& error) {
        // The record's flags are touched on the main queue, whichever thread the engine answers
        // on.
        platform::DispatchQueue::main()->async([weakSelf, weakPlayer, info, value, error] {
            auto self = weakSelf.lock();
            auto player = weakPlayer.lock();
            if (!self || !player)
                return;
            if (error)
                self->showNonFatalErrorWithPlayer(player, QStringLiteral("Error seeking: %@"), *error);
            info->isPerformingSeek = false;
            // Intermediate values are skipped: if 0.3 and 0.4 arrive while 0.2 is being sought,
            // 0.4 comes next. A failed seek doesn't break the chain, and the player check ends it
            // once the record has lost its window.
            if (info->nextSeekValue != value && info->player)
                self->performSliderSeek(info, player, info->nextSeekValue);
        });
    });
}

void QVPlayersController::playerDidEndSeeking(const PlayerPtr& player) {
    const auto info = infoWithPlayer(player);
    if (!info)
        return;
    // Lets time reports move the slider again.
    info->seeking = false;
    if (info->wasPlayingBeforeSeek) {
        // A failure told to the person since the drag began (the engine gave up while the
        // slider moved, or before this queued play runs) stands.
        playLaterUnlessFailedSince(player, info, info->toldFailuresAtSeekStart, QStringLiteral("after the slider"));
    } else {
        QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("PAUSE on %1"), QStringLiteral("playerDidEndSeeking"));
        // Media that wasn't playing before the drag stays paused at the new place.
        player->pause();
        player->setPlayButtonType(QVPlayButtonTypePlay);
    }
}

void QVPlayersController::playerDidJumpBySeconds(const PlayerPtr& player, double seconds) {
    const auto info = infoWithPlayer(player);
    // Jumps are ignored during a slider drag, which sets the position itself.
    if (seconds == 0 || !std::isfinite(seconds) || !info || info->seeking)
        return;
    // From where the last jump went while the engine's time has not caught up with it,
    // and playing or not as the window last asked.
    const double from = info->soughtTime(m_c.intervals.commandSettle).value_or(info->currentTime);
    // Two quick jumps of 10 from 100 therefore reach 120, even if the engine still reports 100 at
    // the second.
    const double target = from + seconds;
    // The noted time is kept inside the media so that the next jump starts from a real place: 5
    // minus 10 is noted as 0, and a following +10 aims at 10.
    info->noteSoughtTime(info->duration > 0 ? std::clamp(target, 0.0, info->duration) : std::max(target, 0.0));
    // Captured before the seek, because the engine's state may change while it runs.
    const bool wasPlaying = info->intendedPlaying(m_c.intervals.commandSettle).value_or(info->isPlaying());
    const int failuresBefore = info->toldFailures;
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayer> weakPlayer = player;
    std::weak_ptr<QVPlayerInfo> weakInfo = info;
    player->seekToValue(valueOf(target, info->duration), target,
                        [weakSelf, weakPlayer, weakInfo, seconds, wasPlaying, failuresBefore](const std::optional<platform::Error>& error) {
        platform::DispatchQueue::main()->async([weakSelf, weakPlayer, weakInfo, seconds, wasPlaying, failuresBefore, error] {
            auto self = weakSelf.lock();
            auto player = weakPlayer.lock();
            if (!self || !player)
                return;
            // Shown once the seek has succeeded. The sign is printed for forward jumps too, and
            // fractions are cut: 2.5 shows "+2s".
            if (!error)
                self->showCornerText(QString::asprintf("%+lld", qint64(seconds)) + QStringLiteral("s"), player,
                                     self->m_c.intervals.jumpText);
            // The engine stopped with a failure told to the person after the jump was asked
            // (the data ran out past the place it went to): that stop stands.
            const auto info = weakInfo.lock();
            // Compares against the count taken when the jump was asked, so earlier failures don't
            // stop playback from resuming.
            if (wasPlaying && info && info->toldFailures != failuresBefore) {
                QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("no PLAY after seek: the engine failed since"));
            } else if (wasPlaying) {
                QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("PLAY after seek"));
                player->play();
            } else {
                QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("PAUSE after seek"));
                player->pause();
            }
        });
    });
}
