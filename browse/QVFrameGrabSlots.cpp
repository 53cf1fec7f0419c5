#include "browse/QVFrameGrabSlots.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ProcessSetup.h"

#include <QCoreApplication>

#include <pthread.h>

#include <algorithm>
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

bool QVFrameGrabSlots::stop(std::chrono::milliseconds limit) {
    std::deque<Grab> dropped;
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_dropped += int(m_queue.size());
    dropped.swap(m_queue);
    m_wake.notify_all();
    m_overseerWake.notify_all();
    lock.unlock();
    dropped.clear();
    lock.lock();
    // Once stopping, nothing adds to or reaps the list: it stays until every thread has
    // marked itself finished in it.
    const auto allFinished = [this] {
        return std::all_of(m_workers.begin(), m_workers.end(), [](const Worker& worker) { return worker.finished; });
    };
    if (limit == std::chrono::milliseconds::max())
        m_finished.wait(lock, allFinished);
    else if (!m_finished.wait_for(lock, limit, allFinished))
        return false;
    std::vector<std::thread> ended;
    for (Worker& worker : m_workers)
        if (worker.thread.joinable())
            ended.push_back(std::move(worker.thread));
    lock.unlock();
    for (std::thread& thread : ended)
        thread.join();
    return true;
}

void QVFrameGrabSlots::enqueue(std::function<bool()> stillWanted, std::function<void()> grab,
                               std::chrono::milliseconds allowed) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.push_back({std::move(stillWanted), std::move(grab), allowed});
        reapFinishedLocked(finished);
        if (m_idle < int(m_queue.size())) {
            if (m_alive < m_count)
                startWorkerLocked();
            else
                startOverseerLocked();
        }
    }
    m_wake.notify_one();
    for (std::thread& thread : finished)
        thread.join();
}

void QVFrameGrabSlots::startWorkerLocked() {
    ++m_alive;
    // The thread blocks on m_mutex until the caller's lock is let go, so it cannot look
    // for its own entry before the entry exists.
    Worker& worker = m_workers.emplace_back();
    worker.thread = std::thread([this, &worker] {
        platform::DispatchQueue::runThreadStartHook();
        pthread_setname_np(pthread_self(), "QVFrameGrab");
        work(worker);
        std::lock_guard done(m_mutex);
        finishLocked(worker);
    });
}

// Only while grabs wait behind slots that are all taken: then a grab that has run past
// what it was allowed may hold up the rest for as long as the system holds its thread.
void QVFrameGrabSlots::startOverseerLocked() {
    if (m_overseeing)
        return;
    m_overseeing = true;
    Worker& overseer = m_workers.emplace_back();
    overseer.overseer = true;
    overseer.thread = std::thread([this, &overseer] {
        platform::DispatchQueue::runThreadStartHook();
        pthread_setname_np(pthread_self(), "QVGrabOverseer");
        oversee();
        std::lock_guard done(m_mutex);
        finishLocked(overseer);
    });
}

void QVFrameGrabSlots::finishLocked(Worker& worker) {
    worker.finished = true;
    m_finished.notify_all();
}

void QVFrameGrabSlots::oversee() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping && !m_queue.empty()) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        bool full = false;
        for (Worker& worker : m_workers) {
            if (worker.overseer || worker.leftBehind || worker.finished)
                continue;
            if (worker.overdueAt > now) {
                next = std::min(next, worker.overdueAt);
                continue;
            }
            if (m_leftBehind >= m_count) {
                full = true;
                continue;
            }
            // The grab goes on, on a thread that no longer counts as a slot.
            worker.leftBehind = true;
            ++m_leftBehind;
            --m_running;
            --m_alive;
            if (m_idle < int(m_queue.size()) && m_alive < m_count)
                startWorkerLocked();
        }
        m_wake.notify_all();
        // Woken whenever a grab begins or ends, a thread left behind ends, or more is queued.
        if (full || next == Clock::time_point::max())
            m_overseerWake.wait(lock);
        else
            m_overseerWake.wait_until(lock, next);
    }
    m_overseeing = false;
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

void QVFrameGrabSlots::work(Worker& worker) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            ++m_idle;
            const bool woke = m_wake.wait_for(lock, m_idleTimeout, [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (!woke || m_stopping) {
                // Leaving now, under the lock: a grab queued from here on starts a new thread.
                --m_alive;
                const bool last = m_alive == 0 && !m_stopping;
                lock.unlock();
                // The decoders' frames and tables of a burst of grabs were freed on the
                // slots' threads, and the allocator would keep them for the rest of the
                // program's life: the last slot to go gives them back.
                if (last)
                    platform::returnFreedMemory();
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
        if (grab.allowed > std::chrono::milliseconds::zero())
            worker.overdueAt = Clock::now() + grab.allowed;
        m_overseerWake.notify_all();
        lock.unlock();
        grab.run();
        grab = {};
        lock.lock();
        worker.overdueAt = Clock::time_point::max();
        m_overseerWake.notify_all();
        if (worker.leftBehind) {
            // Its slot was given back when it overran: the thread ends here.
            --m_leftBehind;
            return;
        }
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

int QVFrameGrabSlots::leftBehind() const {
    std::lock_guard lock(m_mutex);
    return m_leftBehind;
}
