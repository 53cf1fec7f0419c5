#include "platform/dispatch/GlobalQueue.h"

#include "platform/dispatch/CurrentQueue.h"
#include "platform/dispatch/DispatchRuntime.h"

namespace platform::detail {

GlobalQueue::GlobalQueue(QString label, DispatchPriority priority)
    : DispatchQueue(std::move(label), false)
    , m_priority(priority) {}

void GlobalQueue::async(Task task) {
    // Global queues live as long as the process, so the job may keep `this`.
    DispatchRuntime::instance().pool().submit(m_priority, [this, task = std::move(task)] {
        CurrentQueueScope scope(this);
        task();
    });
}

void GlobalQueue::sync(const Task& task) {
    CurrentQueueScope scope(this);
    task();
}

bool GlobalQueue::isCurrent() const {
    return isOnCurrentStack(this);
}

} // namespace platform::detail
