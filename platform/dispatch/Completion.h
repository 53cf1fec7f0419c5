#pragma once
// A one-shot signal between the thread that runs a task and the thread that
// waits for it (sync() calls). Thread-safe.

#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform::detail {

class Completion {
public:
    // Records the outcome (whether the task ran) and wakes the waiter. Later calls are ignored.
    void signal(bool ran);
    // Blocks until signal(); returns whether the task ran. Counts as blocked for the pool.
    [[nodiscard]] bool wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_signalled;
    bool m_done = false;
    bool m_ran = false;
};

// Held by the task that a waiter waits for. fire() reports that the task ran;
// when the last copy of the task is dropped without running (the runtime shut
// down, the application went away) the waiter is released all the same.
class CompletionToken {
public:
    explicit CompletionToken(std::shared_ptr<Completion> completion)
        : m_completion(std::move(completion)) {}
    ~CompletionToken() { m_completion->signal(false); }
    CompletionToken(const CompletionToken&) = delete;
    CompletionToken& operator=(const CompletionToken&) = delete;

    void fire() { m_completion->signal(true); }

private:
    std::shared_ptr<Completion> m_completion;
};

} // namespace platform::detail
