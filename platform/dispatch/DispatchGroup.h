#pragma once
// A group of tasks whose completion can be awaited or observed. Thread-safe.

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class DispatchGroup {
public:
    DispatchGroup() = default;
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    // Unbalanced leave() is a programming error and aborts.
    void leave();

    // Runs `task` on `queue` as a member of the group (enter before, leave after).
    void async(const DispatchQueuePtr& queue, DispatchQueue::Task task);

    // Schedules `task` on `queue` once the group is empty (at once if it already is).
    void notify(const DispatchQueuePtr& queue, DispatchQueue::Task task);

    // Blocks until the group is empty or `timeout` passes (no timeout: wait for ever).
    // Returns true when the group emptied. The thread counts as blocked for the pool.
    [[nodiscard]] bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    std::mutex m_mutex;
    std::condition_variable m_empty;
    long m_count = 0;
    std::vector<std::pair<DispatchQueuePtr, DispatchQueue::Task>> m_notifications;
};

} // namespace platform
