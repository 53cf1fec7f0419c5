#pragma once
// A serial queue: tasks run one at a time in submission order, on a pool thread
// borrowed for a batch of tasks (no thread of its own), or on the thread of a
// sync() caller once the tasks before it have run. Thread-safe.

#include "platform/dispatch/Completion.h"
#include "platform/dispatch/DispatchQueue.h"

#include <deque>
#include <memory>
#include <mutex>

namespace platform::detail {

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(QString label, DispatchPriority priority);

    void async(Task task) override;
    void sync(const Task& task) override;
    bool isCurrent() const override;

private:
    // A task, or a sync() caller waiting for its turn to own the queue.
    struct Item {
        Task task;
        std::shared_ptr<Completion> turn;
    };
    class DrainTicket;

    void startDrainLocked(std::unique_lock<std::mutex>& lock);
    void drain();
    void runOwned(const Task& task);
    void releaseOwnership();
    void abandon();

    const DispatchPriority m_priority;
    std::mutex m_mutex;
    std::deque<Item> m_items;
    // Whether a drain job or a sync() caller owns the queue (runs its tasks).
    bool m_owned = false;
};

} // namespace platform::detail
