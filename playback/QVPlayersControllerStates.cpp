// Playback states, play and pause, failures.

#include "playback/QVPlayersController.h"

#include "playback/QVMedia.h"
#include "playback/QVPendingProbe.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersControllerSupport.h"
#include "playback/QVSleepManager.h"

#include "catalogue/QVDatabase.h"
#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"

#include <cmath>

using namespace QVPlayersControllerSupport;

// Turns what an engine reports and what the person presses into the button shown, the hold on
// sleep, the catalogue's marks and the alerts. An engine's state enters through
// playerDidChangeState, which drops repeats and reports made during a seek, stores the rest in the
// player's info and hands them to actOnState. There, readiness to play leads to a start, to a seek
// to the saved time first, or to nothing while provisionalMedia is set. Fatal failures raise
// toldFailures, and a replay from the end compares that count before it plays.
void QVPlayersController::playerDidChangeState(const PlayerPtr& player, QVPlayerState state) {
    const auto info = infoWithPlayer(player);
    if (!info || info->seeking)
        return;
    // Passed on before the checks below, so that info hears of the report even when the rate or a
    // repeated state ends this method early.
    info->engineReportedState(state);
    // At a rate other than 1 a report matters only at either end of the media. At rate 2 and 50 s,
    // away from the end, it is dropped; at the end, or below 0.1 s, the rate goes back to 1 and
    // the player is paused.
    if (info->playbackRate != 1) {
        if (!info->isAtEnd() && info->currentTime >= 0.1)
            return;
        updatePlaybackRate(1, info, player);
        player->pause();
        player->setPlayButtonType(QVPlayButtonTypePlay);
    }
    // Past this point only changes of state go on, so one pause at the end marks the item as
    // played once, however often the engine repeats it.
    if (state == info->state)
        return;
    QVDebugLog(QString::fromUtf16(LogTag), QStringLiteral("state %1 of %2"), static_cast<int>(state),
               info->media ? info->media->contentURL() : QUrl());
    // Stored before acting: a report raised from inside actOnState is then compared with the new
    // state, not with the one just left.
    info->state = state;
    actOnState(info, player, state);
}

void QVPlayersController::actOnState(const InfoPtr& info, const PlayerPtr& player, QVPlayerState state) {
    switch (state) {
    case QVPlayerStateNone:
        player->setPlayButtonType(QVPlayButtonTypeLoading);
        break;
    case QVPlayerStateOpening:
        player->setPlayButtonType(QVPlayButtonTypePause);
        break;
    case QVPlayerStateReadyToPlay:
        player->setPlayButtonType(QVPlayButtonTypePlay);
        if (info->provisionalMedia)
            break; // started once the probe has answered
        // No play() on the seeking path: seekToInitialTime plays once its seek has answered.
        if (info->initialPlaybackTime > 0)
            seekToInitialTime(info, player);
        else
            player->play();
        break;
    case QVPlayerStatePlaying:
        sleepManager().preventSleepWithObject(player);
        player->setPlayButtonType(QVPlayButtonTypePause);
        // The flag limits the catalogue write to the first time this info plays; resuming after a
        // pause does not repeat it.
        if (info->canMarkAsNewOrPlayed && !info->hasMarkedAsNotNew) {
            info->hasMarkedAsNotNew = true;
            database().markItemAsNotNewIfNeeded(info->item);
        }
        break;
    case QVPlayerStatePaused:
    case QVPlayerStateStopped:
        sleepManager().stopPreventSleepWithObject(player);
        player->setPlayButtonType(QVPlayButtonTypePlay);
        // The end of the media is recognised as a pause at the end; a stop does not count as
        // played. The next item is settled before didFinishPlaying, so that it is in place for
        // whatever that call sets off. One already chosen is kept, and the queue's first is only a
        // fallback.
        if (state == QVPlayerStatePaused && info->isAtEnd()) {
            if (!info->nextItem() && !info->queue.isEmpty())
                info->setNextItem(info->queue.first());
            player->didFinishPlaying();
            database().markItemAsPlayed(info->item);
        }
        break;
    default:
        break;
    }
}

void QVPlayersController::seekToInitialTime(const InfoPtr& info, const PlayerPtr& player) {
    const double time = info->initialPlaybackTime;
    // Cleared before the seek, so that a second readiness report plays on instead of jumping back
    // to the saved time.
    info->initialPlaybackTime = 0;
    // The place as a fraction of the duration: 600 s of 2400 s gives 0.25. Without a duration
    // there is no fraction, and -1 goes along with the time in seconds.
    const double value = info->duration > 0 ? time / info->duration : -1;
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    std::weak_ptr<QVPlayer> weakPlayer = player;
    player->seekToValue(value, time, [weakSelf, weakPlayer](const std::optional<platform::Error>& error) {
        platform::DispatchQueue::main()->async([weakSelf, weakPlayer, error] {
            auto self = weakSelf.lock();
            auto player = weakPlayer.lock();
            if (!self || !player)
                return;
            // A failed seek is only mentioned in the corner; play still starts, from wherever the
            // engine stands.
            if (error)
                self->showNonFatalErrorWithPlayer(player, QStringLiteral("Error seeking to saved position: %@"), *error);
            player->play();
        });
    });
}

void QVPlayersController::playerDidFailWithError(const PlayerPtr& player, const std::optional<platform::Error>& error) {
    const auto info = infoWithPlayer(player);
    if (info && info->provisionalMedia) {
        // An engine started on a guess: the probe's answer decides, and gets a new engine.
        info->provisionalEngineFailed = true;
        QVInfoLog(QString::fromUtf16(LogTag), QStringLiteral("the engine started ahead of the probe failed: %1"), error);
        if (endEngineWait(info, player, true))
            return; // the probe had run past its bound: nothing else will answer
        if (const auto probe = std::exchange(info->heldProbe, nullptr))
            probe->run();
        return;
    }
    // Counted before the alert, for playLaterUnlessFailedSince. Failures of a provisional engine
    // returned above and are not counted, as nobody was told of them.
    if (info)
        ++info->toldFailures;
    showFatalErrorWithPlayerMedia(player, info ? info->media : nullptr,
                                  error ? *error : ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
}

void QVPlayersController::playerDidFailToLoadSubtitlesWithError(const PlayerPtr& player, const platform::Error& error) {
    showNonFatalErrorWithPlayer(player, QStringLiteral("error loading subtitles: %@"), error);
}

void QVPlayersController::playerDidTogglePlaybackState(const PlayerPtr& player) {
    const auto info = infoWithPlayer(player);
    if (!info)
        return;
    // While a device plays the media, the toggle goes to it and the local player is left alone.
    if (info->activePlayerDevice) {
        toggleDevicePlayback(info);
        return;
    }
    // A command the engine has not reported yet counts as done: a second Space right
    // after a pause resumes.
    const bool playing = info->intendedPlaying(m_c.intervals.commandSettle).value_or(info->isPlaying());
    // At any rate other than 1 the press takes the pausing path below, whatever `playing` says,
    // and so also brings the rate back to 1.
    if (!playing && info->playbackRate == 1) {
        info->noteIntendedPlaying(true);
        if (info->isAtEnd()) {
            // Plays once back at the start, unless the engine failed meanwhile (that stop,
            // told to the person, stands).
            std::weak_ptr<QVPlayer> weakPlayer = player;
            std::weak_ptr<QVPlayerInfo> weakInfo = info;
            // Read before the seek begins, so that a failure during the seek or before the queued
            // play makes the two counts differ.
            const int failuresBefore = info->toldFailures;
            player->seekToValue(0, 0, [weakPlayer, weakInfo, failuresBefore](const std::optional<platform::Error>&) {
                if (const auto player = weakPlayer.lock())
                    playLaterUnlessFailedSince(player, weakInfo.lock(), failuresBefore, QStringLiteral("from the start"),
                                               [](QVPlayer& played) { played.setPlayButtonType(QVPlayButtonTypePause); });
            });
        } else {
            player->play();
            player->setPlayButtonType(QVPlayButtonTypePause);
        }
        return;
    }
    updatePlaybackRate(1, info, player);
    info->noteIntendedPlaying(false);
    player->pause();
    player->setPlayButtonType(QVPlayButtonTypePlay);
}

void QVPlayersController::playerDidToggleRightTimeDisplayMode(const PlayerPtr& player) {
    if (const auto info = infoWithPlayer(player)) {
        info->displayTotalTime = !info->displayTotalTime;
        updateDisplayedTimeWithInfo(info);
    }
}
