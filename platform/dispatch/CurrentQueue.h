#pragma once
// Which queues the calling thread is running tasks of. Each thread keeps its own
// stack: a task pushes its queue, and a sync() into another queue pushes that one
// on top, so the outer queue still counts as current while it waits.


namespace platform {
class DispatchQueue;
}

namespace platform::detail {

// Marks the calling thread as running a task of `queue` for the scope's lifetime.
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const DispatchQueue* queue);
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

    const DispatchQueue* queue() const { return m_queue; }
    const CurrentQueueScope* outer() const { return m_outer; }

private:
    // The scopes of a thread chain themselves, innermost first: a thread-local pointer
    // needs no destruction, so a queue used while the program exits (a shared object's
    // destructor) still finds its stack.
    const DispatchQueue* m_queue;
    const CurrentQueueScope* m_outer;
};

// Whether `queue` is anywhere on the calling thread's stack.
[[nodiscard]] bool isOnCurrentStack(const DispatchQueue* queue);

// The innermost queue of the calling thread, or nullptr.
[[nodiscard]] const DispatchQueue* innermostQueue();

} // namespace platform::detail
