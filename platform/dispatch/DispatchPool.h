#pragma once
// The process-wide elastic thread pool behind the global queues and the serial
// queues. Jobs of a higher priority are taken first; jobs of one priority in FIFO
// order. Thread-safe; its mutex is a leaf (no callback runs while it is held).
//
// Growth: up to `targetActive` threads may run jobs unblocked. A worker waiting in
// a BlockedScope (our semaphores, groups, sync() calls) does not count, so pending
// work gets a new thread at once. A watchdog adds a thread when work has waited a
// while with no job finishing and fewer than `targetActive` busy workers are really
// running on a CPU (the others sleep in a socket, a database lock, an event loop).
// Idle workers exit after `idleTimeout`. Never more than `maxThreads` threads.
// Threads are created outside the mutex: creating one maps a stack, which can wait a
// long while for the address space's lock when other threads fault pages in, and
// neither the submitting thread (often the main one) nor the workers should queue
// behind that.

#include "platform/dispatch/DispatchQueue.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::detail {

// Tells the core that this is a spin loop, so that a sibling hyper-thread gets the cycles.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class DispatchPool {
public:
    using Job = std::function<void()>;

    struct Limits {
        int targetActive;
        int maxThreads = 256;
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(5);
        std::chrono::milliseconds stallTick = std::chrono::milliseconds(50);
    };

    explicit DispatchPool(Limits limits);
    ~DispatchPool();
    DispatchPool(const DispatchPool&) = delete;
    DispatchPool& operator=(const DispatchPool&) = delete;

    // Queues `job`. After stop() the job is dropped (destroyed unrun).
    void submit(DispatchPriority priority, Job job);

    // Waits until no job is queued or running (but the caller's own, on a worker), or
    // `limit` has passed. True when idle.
    bool waitUntilIdle(std::chrono::milliseconds limit);

    // Drops queued jobs, lets running ones finish for up to `grace`, joins the
    // threads. Threads still busy after `grace` are detached and the pool must
    // then outlive them (the runtime never frees it). Returns whether all joined.
    bool stop(std::chrono::milliseconds grace);

    // Marks the calling thread, when it is a worker, as blocked for its lifetime.
    class BlockedScope {
    public:
        BlockedScope();
        ~BlockedScope();
        BlockedScope(const BlockedScope&) = delete;
        BlockedScope& operator=(const BlockedScope&) = delete;

    private:
        DispatchPool* m_pool;
    };

    // Counters for tests and diagnostics.
    struct Stats {
        int threads;
        int blocked;
        std::size_t queued;
    };
    [[nodiscard]] Stats stats() const;

private:
    struct Worker {
        std::thread thread;
        pid_t tid = 0;
        bool starting = true; // counted, its thread not yet created and handed over
        bool busy = false;
        int blocked = 0;
    };

    void workerMain(Worker* self);
    bool takeJob(Job& job);
    void spinForJob(std::unique_lock<std::mutex>& lock);
    void runJob(Worker* self, Job& job, std::unique_lock<std::mutex>& lock);
    void retire(Worker* self, std::unique_lock<std::mutex>& lock);
    void watchdogMain();
    void watchStall(std::unique_lock<std::mutex>& lock);
    [[nodiscard]] int runningWorkers(std::unique_lock<std::mutex>& lock);
    [[nodiscard]] bool workWaiting() const { return m_queued > std::size_t(m_available); }
    // Counts the workers the queue needs and lists them as starting; the caller hands them
    // to startWorkers(), which creates their threads with the mutex released.
    [[nodiscard]] std::vector<Worker*> growLocked();
    Worker* reserveLocked();
    void startWorkers(std::vector<Worker*> workers, std::unique_lock<std::mutex>& lock);
    void startWatchdogLocked();
    [[nodiscard]] std::vector<std::thread> takeExitedLocked();
    void setBlocked(Worker* worker, int delta);

    static thread_local DispatchPool* s_currentPool;
    static thread_local Worker* s_currentWorker;

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_watch;
    std::condition_variable m_exited;
    std::condition_variable m_started;
    std::condition_variable m_idle;
    std::array<std::deque<Job>, 4> m_jobs;
    std::size_t m_queued = 0;
    std::atomic<std::size_t> m_queuedHint{0};
    int m_spinning = 0;
    int m_threads = 0;
    int m_available = 0; // idle or just started, free to take a job
    int m_blocked = 0;
    int m_busy = 0;     // running a job
    int m_starting = 0; // workers reserved whose thread is still being created
    std::uint64_t m_finishedJobs = 0;
    std::list<Worker> m_workers;
    std::vector<std::thread> m_exitedThreads;
    std::thread m_watchdog;
    bool m_watchdogIdle = false; // waiting for work to wait, not timing a stall
    bool m_stopping = false;
};

} // namespace platform::detail
