/*
 * Holds the parts of a session record that depend on answers still to come. QVSavedPositionLookup
 * keeps the first position it is given and releases the work queued for it. QVPlayerInfo stamps
 * each play, pause or jump command with its time, and an engine report that matches clears it.
 */
#include "playback/QVPlayerInfo.h"

#include "playback/QVPlayer.h"
#include "playback/QVSleepManager.h"

#include <cmath>
#include <utility>

void QVSavedPositionLookup::answer(double position) {
    if (m_position)
        return;
    // Set before the waiting work runs, so work that calls whenDone() again is answered at once.
    m_position = position;
    for (auto& work : std::exchange(m_waiting, {}))
        work(position);
}

void QVSavedPositionLookup::whenDone(std::function<void(double position)> work) {
    if (!work)
        return;
    if (m_position)
        work(*m_position);
    else
        m_waiting.push_back(std::move(work));
}

QVPlayerInfo::~QVPlayerInfo() {
    if (player)
        QVSleepManager::sharedManager().stopPreventSleepWithObject(player);
}

void QVPlayerInfo::setNextItem(const std::shared_ptr<QVItem>& item) {
    m_nextItem = item;
    if (player)
        player->setNextItemInQueue(item);
}

std::optional<bool> QVPlayerInfo::intendedPlaying(Clock::duration settle) const {
    // Expiry only hides the intent; the record stays until a matching report or a newer command
    // replaces it.
    if (!m_intendedPlaying || Clock::now() - m_intendedPlaying->since > settle)
        return std::nullopt;
    return m_intendedPlaying->value;
}

void QVPlayerInfo::engineReportedState(QVPlayerState reported) {
    if (!m_intendedPlaying)
        return;
    const bool playing = reported == QVPlayerStatePlaying;
    // Any other state, such as opening, matches neither intent and leaves it standing.
    const bool paused = reported == QVPlayerStatePaused || reported == QVPlayerStateStopped;
    if ((m_intendedPlaying->value && playing) || (!m_intendedPlaying->value && paused))
        m_intendedPlaying.reset();
}

std::optional<double> QVPlayerInfo::soughtTime(Clock::duration settle) const {
    if (!m_soughtTime || Clock::now() - m_soughtTime->since > settle)
        return std::nullopt;
    return m_soughtTime->value;
}

void QVPlayerInfo::engineReportedTime(double time) {
    // After a jump to 60, a report of 59.5 clears it, but 61 does not.
    if (m_soughtTime && std::abs(time - m_soughtTime->value) < 1.0)
        m_soughtTime.reset();
}
