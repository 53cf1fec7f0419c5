#include "platform/dispatch/DispatchSemaphore.h"

#include "platform/dispatch/DispatchPool.h"
#include "platform/dispatch/DispatchTime.h"

#include <condition_variable>
#include <mutex>

namespace platform {

struct DispatchSemaphore::State {
    explicit State(long initial)
        : value(initial) {}
    std::mutex mutex;
    std::condition_variable available;
    long value;
};

DispatchSemaphore::DispatchSemaphore(long value)
    : m_state(std::make_shared<State>(value)) {}

void DispatchSemaphore::signal() {
    // Woken after the unlock, so that the waiter does not wake only to wait for the mutex
    // still held here (a second wake-up on its way back). The waiter may return and destroy
    // the semaphore before the notification: the state lives on in `state` until then.
    const std::shared_ptr<State> state = m_state;
    {
        std::lock_guard lock(state->mutex);
        ++state->value;
    }
    state->available.notify_one();
}

bool DispatchSemaphore::wait(std::optional<std::chrono::milliseconds> timeout) {
    const auto deadline = detail::deadlineAfter(timeout.value_or(std::chrono::milliseconds(0)));
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    if (state.value <= 0) {
        const auto available = [&state] { return state.value > 0; };
        detail::DispatchPool::BlockedScope blocked;
        if (!timeout)
            state.available.wait(lock, available);
        else if (!state.available.wait_until(lock, deadline, available))
            return false;
    }
    --state.value;
    return true;
}

} // namespace platform
