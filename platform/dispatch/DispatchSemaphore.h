#pragma once
// A counting semaphore. Thread-safe. A thread waiting in it counts as blocked
// for the global pool, which then lends another thread to pending work. A
// negative initial value needs that many extra signals before a wait passes.

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    void signal();
    // Returns true when the semaphore was taken, false when `timeout` passed first.
    [[nodiscard]] bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    // Shared with a signal in progress, which may still be waking the waiter when that
    // waiter returns and destroys the semaphore.
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace platform
