#include "platform/dispatch/DispatchSemaphore.h"

#include "platform/dispatch/DispatchPool.h"
#include "platform/dispatch/DispatchTime.h"

namespace platform {

DispatchSemaphore::DispatchSemaphore(long value)
    : m_value(value) {}

void DispatchSemaphore::signal() {
    // Notified under the lock: a waiter that returns may destroy the semaphore at
    // once, so nothing here may touch it after the unlock.
    std::lock_guard lock(m_mutex);
    ++m_value;
    m_available.notify_one();
}

bool DispatchSemaphore::wait(std::optional<std::chrono::milliseconds> timeout) {
    const auto deadline = detail::deadlineAfter(timeout.value_or(std::chrono::milliseconds(0)));
    std::unique_lock lock(m_mutex);
    if (m_value <= 0) {
        const auto available = [this] { return m_value > 0; };
        detail::DispatchPool::BlockedScope blocked;
        if (!timeout)
            m_available.wait(lock, available);
        else if (!m_available.wait_until(lock, deadline, available))
            return false;
    }
    --m_value;
    return true;
}

} // namespace platform
