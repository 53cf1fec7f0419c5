/*
 * Keeps a per-thread linked list of live scopes, and on each entry and exit passes the task-start
 * hook the label that is now innermost, or null once none is left.
 */
#include "platform/dispatch/CurrentQueue.h"

#include "platform/dispatch/DispatchQueue.h"

namespace platform::detail {

namespace {

thread_local const CurrentQueueScope* t_innermost = nullptr;

void announceLabel() {
    if (DispatchQueue::TaskStartHook hook = DispatchQueue::taskStartHook())
        hook(t_innermost ? t_innermost->queue()->labelUtf8() : nullptr);
}

} // namespace

CurrentQueueScope::CurrentQueueScope(const DispatchQueue* queue) : m_queue(queue), m_outer(t_innermost) {
    t_innermost = this;
    announceLabel();
}

CurrentQueueScope::~CurrentQueueScope() {
    // Scopes must end in reverse order on their own thread, or t_innermost would point to a
    // destroyed one.
    t_innermost = m_outer;
    announceLabel();
}

bool isOnCurrentStack(const DispatchQueue* queue) {
    for (const CurrentQueueScope* scope = t_innermost; scope; scope = scope->outer())
        if (scope->queue() == queue)
            return true;
    return false;
}

const DispatchQueue* innermostQueue() {
    return t_innermost ? t_innermost->queue() : nullptr;
}

} // namespace platform::detail
