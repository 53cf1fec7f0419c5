#include "platform/dispatch/CurrentQueue.h"

#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>

namespace platform::detail {

namespace {
thread_local std::vector<const DispatchQueue*> t_stack;
}

namespace {
void announceLabel() {
    if (DispatchQueue::TaskStartHook hook = DispatchQueue::taskStartHook())
        hook(t_stack.empty() ? nullptr : t_stack.back()->labelUtf8());
}
} // namespace

CurrentQueueScope::CurrentQueueScope(const DispatchQueue* queue) {
    t_stack.push_back(queue);
    announceLabel();
}

CurrentQueueScope::~CurrentQueueScope() {
    t_stack.pop_back();
    announceLabel();
}

bool isOnCurrentStack(const DispatchQueue* queue) {
    return std::find(t_stack.begin(), t_stack.end(), queue) != t_stack.end();
}

const DispatchQueue* innermostQueue() {
    return t_stack.empty() ? nullptr : t_stack.back();
}

} // namespace platform::detail
