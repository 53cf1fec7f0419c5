/*
 * Runs actions in deadline order on one thread, which the first schedule() starts. schedule()
 * pushes onto a heap that run() sleeps on until the top entry is due; stop() ends the thread, and
 * later actions are dropped.
 */
#include "platform/dispatch/DispatchScheduler.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDebug>

#include <system_error>

namespace platform::detail {

DispatchScheduler::~DispatchScheduler() {
    stop();
}

void DispatchScheduler::schedule(Clock::time_point deadline, Action action) {
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        lock.unlock();
        action = nullptr; // dropped outside the lock
        return;
    }
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
            qWarning("dispatch: cannot start the timer thread: %s", error.what());
            return;
        }
    }
    // Only a new earliest deadline shortens the sleep: with the top due in 100 ms, an entry for
    // 200 ms wakes nobody, one for 50 ms does.
    const bool earliest = m_entries.empty() || deadline < m_entries.top().deadline;
    m_entries.push({deadline, m_nextSequence++, std::move(action)});
    if (earliest)
        m_changed.notify_one();
}

void DispatchScheduler::run() {
    platform::DispatchQueue::runThreadStartHook();
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_entries.empty()) {
            m_changed.wait(lock);
            continue;
        }
        // A copy: the heap may reallocate while the wait has released the lock.
        const Clock::time_point next = m_entries.top().deadline;
        // After any wake-up the loop looks at the flag and the top again.
        if (next > Clock::now()) {
            m_changed.wait_until(lock, next);
            continue;
        }
        // priority_queue::top() is const; the entry is popped right after the move.
        Action action = std::move(const_cast<Entry&>(m_entries.top()).action);
        m_entries.pop();
        // Unlocked, so that an action, or the destructor of something it captured, may call
        // schedule().
        lock.unlock();
        action();
        action = nullptr;
        lock.lock();
    }
}

void DispatchScheduler::stop() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
    std::thread thread = std::move(m_thread);
    // Held in a local, so the pending actions are destroyed after the unlock.
    auto dropped = std::move(m_entries);
    m_entries = {};
    lock.unlock();
    if (thread.joinable())
        thread.join();
}

} // namespace platform::detail
