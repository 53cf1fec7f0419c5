/*
 * Each schedule is a chain of one-shot scheduler jobs: setTimer() arms the first, and each
 * periodic fire() arms the next before signalling the shared core, with a generation number
 * carried along the chain to tell live jobs from stale ones.
 */
#include "platform/dispatch/TimerSource.h"

#include "platform/dispatch/DispatchRuntime.h"
#include "platform/dispatch/DispatchTime.h"

namespace platform::detail {

TimerSource::TimerSource(DispatchQueuePtr queue)
    : SourceCore(std::move(queue)) {}

void TimerSource::setTimer(std::chrono::nanoseconds start, std::chrono::nanoseconds interval,
                           std::chrono::nanoseconds) {
    if (isCancelled())
        return;
    const std::uint64_t generation = ++m_generation;
    // A negative interval becomes zero, which fire() takes as a timer that fires once.
    const auto period = std::clamp(interval, std::chrono::nanoseconds::zero(), kLongestWait);
    arm(generation, deadlineAfter(start), period);
}

void TimerSource::detachLocked() {
    ++m_generation;
}

void TimerSource::arm(std::uint64_t generation, Clock::time_point deadline,
                      std::chrono::nanoseconds interval) {
    // Weak, so that a pending job does not keep a released source alive.
    std::weak_ptr<SourceCore> weak = weak_from_this();
    DispatchRuntime::instance().scheduler().schedule(deadline, [weak, generation, deadline, interval] {
        if (auto self = std::static_pointer_cast<TimerSource>(weak.lock()))
            self->fire(generation, deadline, interval);
    });
}

// On the scheduler thread.
void TimerSource::fire(std::uint64_t generation, Clock::time_point deadline,
                       std::chrono::nanoseconds interval) {
    if (generation != m_generation)
        return;
    std::size_t fires = 1;
    if (interval > std::chrono::nanoseconds::zero()) {
        // A late scheduler counts the periods it missed instead of firing in a burst.
        const auto late = Clock::now() - deadline;
        if (late > interval)
            fires += static_cast<std::size_t>(late / interval);
        // Counted from the old deadline, so lateness does not add up: with a 10 ms interval and a
        // fire 35 ms late, fires is 4 and the next deadline is 40 ms after the old one.
        arm(generation, deadline + interval * static_cast<std::int64_t>(fires), interval);
    }
    signal(fires);
}

} // namespace platform::detail
