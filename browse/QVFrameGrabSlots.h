#pragma once
// The process-wide limit on frame grabs and video thumbnails: five slots, each a thread
// of its own. Grabs wait in a queue, not on a thread, and the newest runs first: a cell
// that asks for a frame and then moves on leaves a queued grab behind, which its slot
// drops unrun when `stillWanted` answers no. No worker of the global pool ever waits for
// a slot, so a grid of thousands of videos never starves the other background work of
// the process.
// Slot threads start when grabs wait and end after a short idle time.
//
// A grab can outlast its own deadline where the system holds its thread: opening a file
// on a network share whose server went quiet waits in the kernel until the server
// answers. Such a grab gives its slot back once it has run for the time it was allowed,
// so that grabs of other folders go on; its thread is left to end when the grab does. At
// most `count` threads are left behind at once: past that, grabs wait for slots again,
// rather than piling threads on a share that holds every one.
//
// Thread-safe. The shared instance stops with the application object: a grab thread
// still inside a media library while the process unloads its libraries aborts the exit.
// Any other instance stops in its destructor.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class QVFrameGrabSlots {
public:
    static constexpr int Count = 5;
    static QVFrameGrabSlots& shared();

    explicit QVFrameGrabSlots(int count = Count, std::chrono::milliseconds idleTimeout = std::chrono::seconds(2));
    ~QVFrameGrabSlots();
    QVFrameGrabSlots(const QVFrameGrabSlots&) = delete;
    QVFrameGrabSlots& operator=(const QVFrameGrabSlots&) = delete;

    // Queues a grab, run on a slot's thread once one is free, the latest queued first. `stillWanted` is
    // asked there first (null: always wanted), under the slots' lock, so it must be quick
    // and must not call back into the slots; a grab no longer wanted is dropped unrun.
    // A grab still running after `allowed` (zero: no limit) gives its slot back.
    void enqueue(std::function<bool()> stillWanted, std::function<void()> grab,
                 std::chrono::milliseconds allowed = {});

    // Drops the queued grabs, waits up to `limit` for the running ones and those left
    // behind, and refuses every later one. True when every thread has ended; false leaves
    // the rest running, inside the media libraries: the process must then end without
    // unloading them (std::_Exit). Idempotent; not to be called from a grab.
    bool stop(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

    // Grabs running now, and the most ever running at once since the last reset.
    [[nodiscard]] int held() const;
    [[nodiscard]] int mostHeld() const;
    // Grabs queued, not yet begun or dropped.
    [[nodiscard]] int waiting() const;
    // Grabs begun, and queued grabs dropped unrun, since the last reset.
    [[nodiscard]] int granted() const;
    [[nodiscard]] int dropped() const;
    void resetCounts();
    // Slot threads alive now, not counting those left behind.
    [[nodiscard]] int threads() const;
    // Threads left behind by grabs that outran what they were allowed, still running.
    [[nodiscard]] int leftBehind() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Grab {
        std::function<bool()> stillWanted;
        std::function<void()> run;
        std::chrono::milliseconds allowed{};
    };
    struct Worker {
        std::thread thread;
        bool finished = false;
        bool overseer = false;
        bool leftBehind = false;
        Clock::time_point overdueAt = Clock::time_point::max(); // of its running grab
    };

    void work(Worker& worker);
    void oversee();
    void startWorkerLocked();
    void startOverseerLocked();
    void finishLocked(Worker& worker);
    void reapFinishedLocked(std::vector<std::thread>& finished);

    const int m_count;
    const std::chrono::milliseconds m_idleTimeout;

    // All below guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_overseerWake;
    std::condition_variable m_finished;
    std::deque<Grab> m_queue;
    std::list<Worker> m_workers;
    int m_alive = 0; // threads not yet leaving
    int m_idle = 0;
    int m_running = 0;
    int m_mostRunning = 0;
    int m_granted = 0;
    int m_dropped = 0;
    int m_leftBehind = 0;
    bool m_overseeing = false;
    bool m_stopping = false;
};
