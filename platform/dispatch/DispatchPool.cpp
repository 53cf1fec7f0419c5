#include "platform/dispatch/DispatchPool.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDebug>
#include <QFile>

#include <unistd.h>

#include <system_error>

namespace platform::detail {

thread_local DispatchPool* DispatchPool::s_currentPool = nullptr;
thread_local DispatchPool::Worker* DispatchPool::s_currentWorker = nullptr;

namespace {

std::size_t slotOf(DispatchPriority priority) {
    return static_cast<std::size_t>(priority);
}

// Whether the kernel sees the thread as runnable (on a CPU or waiting for one),
// as opposed to sleeping in a system call.
bool isRunnable(pid_t tid) {
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'R';
}

} // namespace

DispatchPool::DispatchPool(Limits limits)
    : m_limits(limits) {}

DispatchPool::~DispatchPool() {
    stop(std::chrono::seconds(2));
}

void DispatchPool::submit(DispatchPriority priority, Job job) {
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        lock.unlock();
        job = nullptr; // dropped outside the lock: its captures may call back into us
        return;
    }
    m_jobs[slotOf(priority)].push_back(std::move(job));
    ++m_queued;
    m_queuedHint.store(m_queued, std::memory_order_relaxed);
    const bool wakeWorker = m_available > 0 && m_queued > std::size_t(m_spinning);
    std::vector<Worker*> starting = growLocked();
    // A watchdog already timing a stall needs no news; waking it would only make it
    // queue for the mutex and go back to sleep.
    const bool wakeWatchdog = m_watchdogIdle && workWaiting();
    if (!starting.empty())
        startWorkers(std::move(starting), lock);
    lock.unlock();
    // After the unlock, so that the worker does not wake only to wait for the mutex.
    if (wakeWorker)
        m_workReady.notify_one();
    if (wakeWatchdog)
        m_watch.notify_one();
}

std::vector<DispatchPool::Worker*> DispatchPool::growLocked() {
    std::vector<Worker*> reserved;
    while (!m_stopping && workWaiting() && m_threads - m_blocked < m_limits.targetActive &&
           m_threads < m_limits.maxThreads)
        reserved.push_back(reserveLocked());
    return reserved;
}

DispatchPool::Worker* DispatchPool::reserveLocked() {
    Worker* worker = &m_workers.emplace_back();
    ++m_threads;
    ++m_available;
    ++m_starting;
    return worker;
}

// Called locked; returns locked. The threads are created with the mutex released.
void DispatchPool::startWorkers(std::vector<Worker*> workers, std::unique_lock<std::mutex>& lock) {
    startWatchdogLocked();
    std::vector<std::thread> exited = takeExitedLocked();
    lock.unlock();
    for (std::thread& thread : exited)
        thread.join(); // these have left workerMain and need no lock to finish
    std::vector<std::thread> threads(workers.size());
    for (std::size_t i = 0; i < workers.size(); ++i) {
        try {
            threads[i] = std::thread([this, worker = workers[i]] { workerMain(worker); });
        } catch (const std::system_error& error) {
            qWarning("dispatch: cannot start a worker thread: %s", error.what());
        }
    }
    lock.lock();
    for (std::size_t i = 0; i < workers.size(); ++i) {
        Worker* worker = workers[i];
        --m_starting;
        if (threads[i].joinable()) {
            worker->thread = std::move(threads[i]);
            worker->starting = false;
            continue;
        }
        // It never ran, so nothing else refers to it.
        --m_threads;
        --m_available;
        m_workers.remove_if([worker](const Worker& each) { return &each == worker; });
    }
    m_started.notify_all();
}

void DispatchPool::startWatchdogLocked() {
    if (m_watchdog.joinable())
        return;
    try {
        // Once per pool, so its creation under the lock costs nothing that matters.
        m_watchdog = std::thread([this] { watchdogMain(); });
    } catch (const std::system_error& error) {
        qWarning("dispatch: cannot start the pool's watchdog: %s", error.what());
    }
}

std::vector<std::thread> DispatchPool::takeExitedLocked() {
    std::vector<std::thread> exited;
    exited.swap(m_exitedThreads);
    return exited;
}

void DispatchPool::workerMain(Worker* self) {
    DispatchQueue::runThreadStartHook();
    s_currentPool = this;
    s_currentWorker = self;
    std::unique_lock lock(m_mutex);
    self->tid = ::gettid();
    Job job;
    bool spun = false;
    while (!m_stopping) {
        if (takeJob(job)) {
            runJob(self, job, lock);
            spun = false;
            continue;
        }
        if (!spun && m_spinning < 1) {
            spinForJob(lock);
            spun = true;
            continue;
        }
        spun = false;
        const bool woken =
            m_workReady.wait_for(lock, m_limits.idleTimeout, [this] { return m_stopping || m_queued > 0; });
        if (!woken)
            break; // idle for long enough: give the thread back
    }
    retire(self, lock);
    s_currentWorker = nullptr;
    s_currentPool = nullptr;
}

// One idle worker at a time watches the queue for a few tens of microseconds before it
// sleeps: bursts of short jobs (a server's accept, read, write) then skip the futex wake-up.
void DispatchPool::spinForJob(std::unique_lock<std::mutex>& lock) {
    ++m_spinning;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(60);
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 32 && !found; ++i) {
            cpuRelax();
            found = m_queuedHint.load(std::memory_order_relaxed) > 0;
        }
    }
    lock.lock();
    --m_spinning;
}

bool DispatchPool::takeJob(Job& job) {
    for (auto& jobs : m_jobs) {
        if (!jobs.empty()) {
            job = std::move(jobs.front());
            jobs.pop_front();
            --m_queued;
            m_queuedHint.store(m_queued, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

void DispatchPool::runJob(Worker* self, Job& job, std::unique_lock<std::mutex>& lock) {
    --m_available;
    self->busy = true;
    ++m_busy;
    lock.unlock();
    job();
    job = nullptr; // release the job's captures before counting as free again
    lock.lock();
    self->busy = false;
    ++m_available;
    ++m_finishedJobs;
    if (--m_busy == 0 && m_queued == 0)
        m_idle.notify_all();
}

void DispatchPool::retire(Worker* self, std::unique_lock<std::mutex>& lock) {
    // Its std::thread must be in place before it can be moved to the exited list.
    m_started.wait(lock, [self] { return !self->starting; });
    --m_threads;
    --m_available;
    for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
        if (&*it == self) {
            m_exitedThreads.push_back(std::move(it->thread));
            m_workers.erase(it);
            break;
        }
    }
    m_exited.notify_all();
    m_watch.notify_one();
}

void DispatchPool::watchdogMain() {
    DispatchQueue::runThreadStartHook();
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_exitedThreads.empty()) {
            std::vector<std::thread> exited = takeExitedLocked();
            lock.unlock();
            for (std::thread& thread : exited)
                thread.join();
            lock.lock();
            continue;
        }
        if (workWaiting()) {
            watchStall(lock);
        } else {
            m_watchdogIdle = true;
            m_watch.wait(lock);
            m_watchdogIdle = false;
        }
    }
}

void DispatchPool::watchStall(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t finishedBefore = m_finishedJobs;
    if (m_watch.wait_for(lock, m_limits.stallTick, [this] { return m_stopping; }))
        return;
    if (!workWaiting() || m_finishedJobs != finishedBefore || m_threads >= m_limits.maxThreads)
        return;
    if (runningWorkers(lock) < m_limits.targetActive && !m_stopping && workWaiting() &&
        m_threads < m_limits.maxThreads)
        startWorkers({reserveLocked()}, lock);
}

int DispatchPool::runningWorkers(std::unique_lock<std::mutex>& lock) {
    std::vector<pid_t> candidates;
    for (const Worker& worker : m_workers) {
        if (worker.busy && worker.blocked == 0)
            candidates.push_back(worker.tid);
    }
    lock.unlock();
    int running = 0;
    for (pid_t tid : candidates)
        running += isRunnable(tid) ? 1 : 0;
    lock.lock();
    return running;
}

void DispatchPool::setBlocked(Worker* worker, int delta) {
    std::unique_lock lock(m_mutex);
    worker->blocked += delta;
    m_blocked += delta;
    if (delta > 0) {
        std::vector<Worker*> starting = growLocked();
        if (!starting.empty())
            startWorkers(std::move(starting), lock);
    }
}

DispatchPool::BlockedScope::BlockedScope()
    : m_pool(s_currentWorker ? s_currentPool : nullptr) {
    if (m_pool)
        m_pool->setBlocked(s_currentWorker, +1);
}

DispatchPool::BlockedScope::~BlockedScope() {
    if (m_pool)
        m_pool->setBlocked(s_currentWorker, -1);
}

bool DispatchPool::waitUntilIdle(std::chrono::milliseconds limit) {
    // Asked from one of its own workers, the pool does not wait for that worker's job.
    const int staying = s_currentPool == this && s_currentWorker ? 1 : 0;
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, limit, [this, staying] { return m_queued == 0 && m_busy <= staying; });
}

bool DispatchPool::stop(std::chrono::milliseconds grace) {
    std::array<std::deque<Job>, 4> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
        m_queued = 0;
        m_queuedHint = 0;
        m_workReady.notify_all();
        m_watch.notify_all();
        m_idle.notify_all();
    }
    for (auto& jobs : dropped)
        jobs.clear(); // outside the lock: a dropped job's captures may submit again

    // Stopped from one of its own workers (a task that ends the process), the pool does not
    // wait for that thread: it is the one waiting.
    const int staying = s_currentPool == this && s_currentWorker ? 1 : 0;
    std::unique_lock lock(m_mutex);
    const bool allExited = m_exited.wait_for(lock, grace, [this, staying] { return m_threads <= staying; });
    // A thread being created is handed over in a moment; until then it is nobody's to join.
    m_started.wait(lock, [this] { return m_starting == 0; });
    std::vector<std::thread> exited = std::move(m_exitedThreads);
    m_exitedThreads.clear();
    std::vector<std::thread> stuck;
    for (Worker& worker : m_workers)
        stuck.push_back(std::move(worker.thread));
    std::thread watchdog = std::move(m_watchdog);
    lock.unlock();

    for (std::thread& thread : exited)
        thread.join();
    if (watchdog.joinable())
        watchdog.join();
    for (std::thread& thread : stuck) {
        if (thread.joinable())
            thread.detach();
    }
    if (!allExited)
        qWarning("dispatch: %zu worker threads still busy at shutdown were left running", stuck.size());
    return allExited;
}

DispatchPool::Stats DispatchPool::stats() const {
    std::lock_guard lock(m_mutex);
    return {m_threads, m_blocked, m_queued};
}

} // namespace platform::detail
