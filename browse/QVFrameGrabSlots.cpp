#include "browse/QVFrameGrabSlots.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>

#include <pthread.h>

#include <vector>

QVFrameGrabSlots& QVFrameGrabSlots::shared() {
    // Never destroyed: it stops with the application object, before main returns and the
    // process unloads the media libraries a grab may still be inside; a static destructor
    // would come too late, after statics those grabs use.
    static auto* processSlots = [] {
        auto* made = new QVFrameGrabSlots;
        qAddPostRoutine([] { QVFrameGrabSlots::shared().stop(); });
        return made;
    }();
    return *processSlots;
}

QVFrameGrabSlots::QVFrameGrabSlots(int count, std::chrono::milliseconds idleTimeout)
    : m_count(std::max(1, count)), m_idleTimeout(idleTimeout) {}

QVFrameGrabSlots::~QVFrameGrabSlots() { stop(); }

void QVFrameGrabSlots::stop() {
    std::deque<Grab> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_dropped += int(m_queue.size());
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
    dropped.clear();
    // Once stopping, nothing adds to or reaps the list: it stays until every thread has
    // marked itself finished in it.
    for (Worker& worker : m_workers)
        if (worker.thread.joinable())
            worker.thread.join();
}

void QVFrameGrabSlots::enqueue(std::function<bool()> stillWanted, std::function<void()> grab) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.push_back({std::move(stillWanted), std::move(grab)});
        reapFinishedLocked(finished);
        if (m_idle < int(m_queue.size()) && m_alive < m_count) {
            ++m_alive;
            // The thread blocks on m_mutex until this scope ends, so it cannot look for
            // its own entry before the entry exists.
            Worker& worker = m_workers.emplace_back();
            worker.thread = std::thread([this, &worker] {
                platform::DispatchQueue::runThreadStartHook();
                pthread_setname_np(pthread_self(), "QVFrameGrab");
                work();
                std::lock_guard done(m_mutex);
                worker.finished = true;
            });
        }
    }
    m_wake.notify_one();
    for (std::thread& thread : finished)
        thread.join();
}

void QVFrameGrabSlots::reapFinishedLocked(std::vector<std::thread>& finished) {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (!it->finished) {
            ++it;
            continue;
        }
        finished.push_back(std::move(it->thread));
        it = m_workers.erase(it);
    }
}

void QVFrameGrabSlots::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            ++m_idle;
            const bool woke = m_wake.wait_for(lock, m_idleTimeout, [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (!woke || m_stopping) {
                // Leaving now, under the lock: a grab queued from here on starts a new thread.
                --m_alive;
                return;
            }
            continue;
        }
        if (m_stopping) {
            --m_alive;
            return;
        }
        // Newest first: the grab queued last is for a cell that came into view last, so
        // when a scroll stops, the cells then in view go before those it passed over.
        Grab grab = std::move(m_queue.back());
        m_queue.pop_back();
        // Asked under the lock, so that a grab is either begun or dropped as one step:
        // whoever has just moved its item on sees it counted one way or the other.
        if (grab.stillWanted && !grab.stillWanted()) {
            ++m_dropped;
            lock.unlock();
            grab = {};
            lock.lock();
            continue;
        }
        ++m_granted;
        m_mostRunning = std::max(m_mostRunning, ++m_running);
        lock.unlock();
        grab.run();
        grab = {};
        lock.lock();
        --m_running;
    }
}

int QVFrameGrabSlots::held() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

int QVFrameGrabSlots::mostHeld() const {
    std::lock_guard lock(m_mutex);
    return m_mostRunning;
}

int QVFrameGrabSlots::waiting() const {
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

int QVFrameGrabSlots::granted() const {
    std::lock_guard lock(m_mutex);
    return m_granted;
}

int QVFrameGrabSlots::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void QVFrameGrabSlots::resetCounts() {
    std::lock_guard lock(m_mutex);
    m_mostRunning = m_running;
    m_granted = 0;
    m_dropped = 0;
}

int QVFrameGrabSlots::threads() const {
    std::lock_guard lock(m_mutex);
    return m_alive;
}
