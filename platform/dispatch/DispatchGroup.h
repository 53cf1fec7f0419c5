#pragma once
// A group of tasks whose completion can be awaited or observed. Thread-safe.
// The group's state is shared with its pending members and notifications, so
// the DispatchGroup object itself may go away before they have run.

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

class DispatchGroup {
public:
    DispatchGroup();
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    // Unbalanced leave() is a programming error and aborts.
    void leave();

    // Runs `task` on `queue` as a member of the group (enter before, leave after).
    // A task that is dropped unrun (the runtime shut down) still leaves the group.
    void async(const DispatchQueuePtr& queue, DispatchQueue::Task task);

    // Schedules `task` on `queue` once the group is empty (at once if it already is).
    void notify(const DispatchQueuePtr& queue, DispatchQueue::Task task);

    // Blocks until the group is empty or `timeout` passes (no timeout: wait for ever).
    // Returns true when the group emptied, even if it was entered again before the
    // caller woke. The thread counts as blocked for the pool.
    [[nodiscard]] bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace platform
