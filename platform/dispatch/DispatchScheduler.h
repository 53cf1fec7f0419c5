#pragma once
// Runs short actions at deadlines on one scheduler thread: after() hands a task to
// its queue there, and timer sources count their fires. Actions must not block.
// Thread-safe. The thread starts with the first action and stops in stop().

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace platform::detail {

class DispatchScheduler {
public:
    using Clock = std::chrono::steady_clock;
    using Action = std::function<void()>;

    DispatchScheduler() = default;
    ~DispatchScheduler();
    DispatchScheduler(const DispatchScheduler&) = delete;
    DispatchScheduler& operator=(const DispatchScheduler&) = delete;

    // Runs `action` on the scheduler thread at `deadline` (at once when it has
    // passed). Actions due at the same time run in the order they were scheduled.
    // After stop() the action is dropped.
    void schedule(Clock::time_point deadline, Action action);

    // Drops pending actions and joins the thread.
    void stop();

private:
    struct Entry {
        Clock::time_point deadline;
        std::uint64_t sequence;
        Action action;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
        }
    };

    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::priority_queue<Entry, std::vector<Entry>, Later> m_entries;
    std::uint64_t m_nextSequence = 0;
    std::thread m_thread;
    bool m_stopping = false;
};

} // namespace platform::detail
