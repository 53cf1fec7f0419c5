#pragma once
// The kit's own small queue layer: serial queues with labels, one elastic global pool,
// delayed work, groups, repeating timers with leeway, and a named operation queue.
//
// The global pool grows a thread whenever more tasks wait than threads are idle, so a
// task that blocks (on a group, a semaphore, a synchronous call) never starves the task
// that would release it. A caller of async() starts a thread only when no thread is
// idle; the threads start the rest as they take tasks. Idle pool threads end after two seconds. Nothing here needs the
// main thread, except mainQueue(), which posts to the Qt event loop. A thread the system
// refuses is logged and gone without: the pool goes on with the threads it has, and the
// next task queued (or delayed) tries again.
//
// Thread rules: every member is thread-safe. The layer's threads are never joined: a
// process may end while work is queued or delayed, as it would with the system's queues.

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace kel {

using Task = std::function<void()>;

// Something that runs tasks: a serial queue, the global pool or the main queue.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void async(Task task) = 0;
};

// A serial queue: tasks run one at a time, in order, on the global pool's threads, with
// the queue's label as their thread's label.
class DispatchQueue final : public Executor, public std::enable_shared_from_this<DispatchQueue> {
public:
    // The label is kept for the life of the process (thread labels point at it).
    static std::shared_ptr<DispatchQueue> create(const QString& label);
    ~DispatchQueue() override;

    void async(Task task) override;
    // Runs the task on the queue and waits for it. Called from a task of this same queue,
    // it runs the task at once instead of waiting for itself.
    void sync(const Task& task);
    [[nodiscard]] const char* label() const { return label_; }

private:
    struct State;
    explicit DispatchQueue(const char* label);
    void drain();

    const char* label_;
    std::unique_ptr<State> state_;
};

// The global concurrent pool (one for every priority) and the main thread's queue.
Executor& globalQueue();
Executor& mainQueue();
// Runs `task` on "com.faultline.start-up": the work that starting the kits hands off the
// caller's thread (the main thread, in Keel::with), in the order it was handed over. One
// serial queue, so that the caller wakes the pool once: the tasks that follow the first
// only join it. A task here never waits for the main thread. When the application object
// goes (or the process exits without one), the task running then is waited for, a few
// seconds at most, and the tasks not begun are dropped.
void runAtStartUp(Task task);

// Runs `task` on `executor` once `delay` has passed. Returns a token for cancelAfter().
quint64 after(std::chrono::nanoseconds delay, std::shared_ptr<Executor> executor, Task task);
quint64 after(std::chrono::nanoseconds delay, Task task); // on the global pool
// Cancels a delayed task that has not started; true when it was still waiting.
bool cancelAfter(quint64 token);

// A dispatch group: tasks entered and left, a notification when none is left, a bounded wait.
class DispatchGroup {
public:
    DispatchGroup();
    ~DispatchGroup();
    void enter();
    void leave();
    void async(Executor& executor, Task task);
    // Runs `task` on `executor` when the group is empty (at once when it is empty now).
    void notify(std::shared_ptr<Executor> executor, Task task);
    // Waits until the group is empty or `timeout` passes; true when it emptied.
    bool wait(std::chrono::milliseconds timeout);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A repeating timer: the handler runs on the executor every `interval`, at most `leeway`
// late, so that timers due close together fire together. Cancelled by cancel() or by
// destruction; a handler already handed to its executor still runs.
class TimerSource {
public:
    TimerSource(std::shared_ptr<Executor> executor, std::chrono::milliseconds interval,
                std::chrono::milliseconds leeway, Task handler);
    ~TimerSource();
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;
    void start();
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A call each pool thread makes once before its first task after the hook is set (the
// crash capture gives the thread its own signal stack there). Set once, at start-up.
void setWorkerStartHook(void (*hook)());
// How the layer starts each of its threads: `body` on a new detached thread, or a throw of
// std::system_error, as std::thread does, when the system has none to give. The pool then
// goes on with the threads it has. nullptr restores std::thread; tests hand a starter
// that fails.
using ThreadStarter = void (*)(Task body);
void setThreadStarter(ThreadStarter starter);
// How long an idle pool thread waits for work before it ends (2 s unless set; tests
// shorten it). A thread already waiting keeps the lifetime it began with.
void setIdlePoolThreadLifetime(std::chrono::milliseconds lifetime);
// Makes that call on the calling thread, once (nothing before the hook is set): the kit's
// other threads (its timer, network and compression threads) make it when they start.
void runThreadStartHook();

// Names the queue whose work a thread of another queue layer runs now (nullptr when it
// leaves it), in the same lock-free table. `label` must stay valid until replaced.
void setForeignThreadLabel(const char* label);

// The label of the queue whose task runs on the calling thread, or nullptr.
const char* currentQueueLabel();
// The label of the queue whose task runs on the thread `tid` now, read without a lock
// (for crash records); nullptr when none. The text lives as long as the process.
const char* queueLabelForThread(int tid);

} // namespace kel
