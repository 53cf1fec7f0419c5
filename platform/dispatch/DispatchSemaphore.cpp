#include "platform/dispatch/DispatchSemaphore.h"

#include "platform/dispatch/DispatchPool.h"
#include "platform/dispatch/DispatchTime.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

// How long a wait watches the count before it sleeps. A signal that comes within it
// (a hop to a worker and back, a short job on a serial queue) then costs no futex
// wake-up, which on an idle machine takes tens of microseconds.
constexpr auto SpinTime = std::chrono::microseconds(50);

} // namespace

struct DispatchSemaphore::State {
    explicit State(long initial)
        : value(initial) {}

    // Takes one from the count when it is positive. The count only rises under the
    // mutex, so a sleeper that finds it empty under the mutex misses no signal.
    bool tryTake() {
        long current = value.load(std::memory_order_relaxed);
        while (current > 0) {
            if (value.compare_exchange_weak(current, current - 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    std::mutex mutex;
    std::condition_variable available;
    std::atomic<long> value;
    int sleeping = 0; // under the mutex
};

DispatchSemaphore::DispatchSemaphore(long value)
    : m_state(std::make_shared<State>(value)) {}

void DispatchSemaphore::signal() {
    // Woken after the unlock, so that the waiter does not wake only to wait for the mutex
    // still held here (a second wake-up on its way back). The waiter may return and destroy
    // the semaphore before the notification: the state lives on in `state` until then.
    const std::shared_ptr<State> state = m_state;
    bool wake = false;
    {
        std::lock_guard lock(state->mutex);
        state->value.fetch_add(1, std::memory_order_release);
        wake = state->sleeping > 0;
    }
    if (wake)
        state->available.notify_one();
}

bool DispatchSemaphore::wait(std::optional<std::chrono::milliseconds> timeout) {
    const auto deadline = detail::deadlineAfter(timeout.value_or(std::chrono::milliseconds(0)));
    State& state = *m_state;
    if (state.tryTake())
        return true;
    if (!timeout || timeout->count() > 0) {
        const auto spinUntil = std::chrono::steady_clock::now() + SpinTime;
        do {
            for (int i = 0; i < 32; ++i) {
                detail::cpuRelax();
                if (state.value.load(std::memory_order_relaxed) > 0 && state.tryTake())
                    return true;
            }
        } while (std::chrono::steady_clock::now() < spinUntil);
    }
    std::unique_lock lock(state.mutex);
    if (state.tryTake())
        return true;
    const auto available = [&state] { return state.tryTake(); };
    detail::DispatchPool::BlockedScope blocked;
    ++state.sleeping;
    bool taken = true;
    if (!timeout)
        state.available.wait(lock, available);
    else
        taken = state.available.wait_until(lock, deadline, available);
    --state.sleeping;
    return taken;
}

} // namespace platform
