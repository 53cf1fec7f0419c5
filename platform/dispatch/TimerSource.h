#pragma once
// A timer source: the scheduler thread counts its fires; fires that pile up while
// the handler is busy or the source is suspended merge into one call whose data()
// is their number. Thread-safe. The leeway is accepted and not used.

#include "platform/dispatch/DispatchScheduler.h"
#include "platform/dispatch/SourceCore.h"

#include <atomic>
#include <cstdint>

namespace platform::detail {

class TimerSource final : public SourceCore {
public:
    explicit TimerSource(DispatchQueuePtr queue);

    void setTimer(std::chrono::nanoseconds start, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway) override;

protected:
    void detachLocked() override;
    std::size_t measure(std::size_t events) override { return events; }

private:
    using Clock = DispatchScheduler::Clock;
    void arm(std::uint64_t generation, Clock::time_point deadline, std::chrono::nanoseconds interval);
    void fire(std::uint64_t generation, Clock::time_point deadline, std::chrono::nanoseconds interval);

    // Bumped by every setTimer() and by cancel(): fires of an older schedule are ignored.
    std::atomic<std::uint64_t> m_generation{0};
};

} // namespace platform::detail
