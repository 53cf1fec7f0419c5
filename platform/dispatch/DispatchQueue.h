#pragma once
// Queues of work, in place of libdispatch.
//
// - The main queue runs its tasks on the Qt event loop of the main thread.
// - Global queues (high, default, low, background) run tasks concurrently on a
//   shared, elastic thread pool. The pool grows a thread whenever tasks are
//   waiting and every running thread is busy or blocked (in a DispatchSemaphore,
//   DispatchGroup::wait or a sync() call, or simply not finishing), up to a
//   generous cap, and lets idle threads exit. A task that blocks on another task
//   of the same global queue therefore never starves it.
// - Serial queues run one task at a time, in submission order, on a thread
//   borrowed from the pool at their priority (or on the thread of a sync() caller),
//   so that thousands of serial queues cost no threads.
//
// All members are thread-safe. Queues are held by std::shared_ptr; a queue with
// pending work stays alive until that work has run. At process exit the pool stops
// and joins its threads; work still queued then is dropped, and a sync() caller
// whose task can no longer run is released (on a serial queue it runs the task itself).

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

enum class DispatchPriority { High, Default, Low, Background };

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Task = std::function<void()>;

    virtual ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // A new serial queue with a label (e.g. "QVDatabase").
    static std::shared_ptr<DispatchQueue> serial(const QString& label,
                                                 DispatchPriority priority = DispatchPriority::Default);
    // The process-wide concurrent queue of a priority.
    static std::shared_ptr<DispatchQueue> global(DispatchPriority priority = DispatchPriority::Default);
    // The queue of the main thread's event loop. Needs a QCoreApplication: without
    // one (not yet, or no longer) its tasks are dropped with a warning.
    static std::shared_ptr<DispatchQueue> main();

    const QString& label() const { return m_label; }
    bool isSerial() const { return m_serial; }

    // Schedules `task` and returns at once.
    virtual void async(Task task) = 0;

    // Runs `task` on this queue and returns when it has finished; a caller on a
    // pool thread counts as blocked meanwhile. Calling it from a task already
    // running on this serial queue (also from a sync() nested inside one), or on
    // the main queue from the main thread, runs the task in place instead of
    // deadlocking. On a global queue the task runs at once on the calling thread.
    virtual void sync(const Task& task) = 0;

    // Schedules `task` after `delay` (negative: at once). The queue stays alive until then.
    void after(std::chrono::nanoseconds delay, Task task);
    void after(double seconds, Task task);

    // Whether the calling thread is running a task of this queue (for the main
    // queue: whether the caller is the main thread).
    virtual bool isCurrent() const = 0;

    // The label of the queue whose task runs on the calling thread (innermost
    // sync() first; the main queue's on the main thread), or an empty string.
    static QString currentLabel();

    // Hooks for a crash reporter (set once, at the top of main(), before any thread of the
    // program starts): the worker-start hook runs first on every thread the program starts
    // itself (pool workers, the dispatch layer's timer, descriptor and watchdog threads,
    // the network and file-system threads, ...: runThreadStartHook()), and may give the
    // thread its own signal stack; the task-start hook runs when a thread starts or resumes work
    // for a queue, with that queue's label as UTF-8 (valid while the task runs), and with
    // nullptr when it leaves it, so that a crash record can name the queue of a thread.
    using WorkerStartHook = void (*)();
    using TaskStartHook = void (*)(const char* label);
    static void setWorkerStartHook(WorkerStartHook hook);
    static void setTaskStartHook(TaskStartHook hook);
    static WorkerStartHook workerStartHook();
    static TaskStartHook taskStartHook();
    // Runs the worker-start hook on the calling thread when one is set: the first thing a
    // thread the program starts does (a QThread: from its started() signal).
    static void runThreadStartHook();
    // The label as UTF-8, for the task-start hook.
    const char* labelUtf8() const { return m_labelUtf8.constData(); }

protected:
    DispatchQueue(QString label, bool serial);

private:
    QString m_label;
    QByteArray m_labelUtf8;
    bool m_serial;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// Shorthand for the common hops.
inline void dispatchAsyncMain(DispatchQueue::Task task) {
    DispatchQueue::main()->async(std::move(task));
}
inline void dispatchAsyncGlobal(DispatchQueue::Task task,
                                DispatchPriority priority = DispatchPriority::Default) {
    DispatchQueue::global(priority)->async(std::move(task));
}

// For the program's end, on its main thread once its own objects are gone and before
// exit's destructors run: lets the tasks running and queued finish, for up to `limit`,
// then stops the queues' threads, timers and descriptor sources, which exit would stop
// only after it had destroyed the objects made after them, under those tasks. Work
// queued afterwards is dropped. False, with nothing stopped, when a task was still
// running at the limit: the process must then end without exit's destructors.
[[nodiscard]] bool endQueuedWork(std::chrono::milliseconds limit);

} // namespace platform
