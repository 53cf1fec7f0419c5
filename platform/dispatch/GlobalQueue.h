#pragma once
// A global concurrent queue: its tasks go straight to the pool at its priority.
// One per priority, alive for the whole process. Thread-safe.

#include "platform/dispatch/DispatchQueue.h"

namespace platform::detail {

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue(QString label, DispatchPriority priority);

    void async(Task task) override;
    // Runs `task` on the calling thread at once, as a concurrent queue has room for it.
    void sync(const Task& task) override;
    bool isCurrent() const override;

private:
    const DispatchPriority m_priority;
};

} // namespace platform::detail
