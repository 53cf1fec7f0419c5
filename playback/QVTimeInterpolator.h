#pragma once
// A smooth playback time for a remote renderer, whose position costs a network round
// trip: it ticks about three times a second, polls its delegate for the real time at
// most once per poll interval (3 s) while polls succeed, and in between reports the
// last polled time plus the time since that poll. It also polls the duration until it
// is known. At most one time poll and one duration poll are in flight: a renderer that
// answers slowly or never holds one pool thread, not one per tick.
//
// Threads: made, driven and reporting on the main thread; the delegate's
// timeInterpolatorUpdateTime/UpdateDuration run on the default-priority global queue.
// Held by std::shared_ptr (the tick timer and polls hold it weakly).

#include "playback/QVTimeInterpolatorDelegate.h"

#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QVTimeInterpolator : public std::enable_shared_from_this<QVTimeInterpolator> {
public:
    struct Intervals {
        std::chrono::milliseconds tick{330};
        std::chrono::milliseconds pollAge{3000}; // a poll is trusted this long
    };

    explicit QVTimeInterpolator(std::weak_ptr<QVTimeInterpolatorDelegate> delegate);
    QVTimeInterpolator(std::weak_ptr<QVTimeInterpolatorDelegate> delegate, Intervals intervals);
    ~QVTimeInterpolator();
    QVTimeInterpolator(const QVTimeInterpolator&) = delete;
    QVTimeInterpolator& operator=(const QVTimeInterpolator&) = delete;

    // Time of the last successful poll, -1 unknown.
    double currentTime() const { return m_currentTime; }
    // -1 unknown.
    double duration() const { return m_duration; }
    bool hasLastPoll() const { return m_lastPoll.has_value(); }
    bool isRunning() const { return m_tickTimer != nullptr; }
    std::weak_ptr<QVTimeInterpolatorDelegate> delegate() const { return m_delegate; }

    // Starts the repeating tick when none runs.
    void resume();
    // Stops and clears the tick.
    void pause();
    // The next tick polls.
    void invalidateTime();
    // Time and duration unknown, no last poll, paused.
    void reset();
    // Asks the delegate for the time (any thread); -1 and a log line on error.
    double poll();
    // One tick.
    void updateTime();

private:
    using Clock = std::chrono::steady_clock;
    void pollDuration(const std::shared_ptr<QVTimeInterpolatorDelegate>& delegate);
    void pollTime();

    std::weak_ptr<QVTimeInterpolatorDelegate> m_delegate;
    Intervals m_intervals;
    double m_currentTime = -1;
    double m_duration = -1;
    std::optional<Clock::time_point> m_lastPoll;
    std::unique_ptr<QTimer> m_tickTimer;
    bool m_timePollInFlight = false;
    bool m_durationPollInFlight = false;
};
