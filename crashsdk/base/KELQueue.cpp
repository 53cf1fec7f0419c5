#include "crashsdk/base/KELQueue.h"

#include "crashsdk/base/KELLog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace kel {

namespace {

using Clock = std::chrono::steady_clock;

// Labels live for the process: thread-label readers hold bare pointers to them.
const char* internLabel(const QString& label) {
    static std::mutex mutex;
    static auto* labels = new std::set<std::string>;
    std::lock_guard lock(mutex);
    return labels->insert(label.toStdString()).first->c_str();
}

// One slot per thread that runs queue tasks, so that a crash record can name the queue
// of every thread without taking a lock.
struct LabelSlot {
    std::atomic<int> tid{0};
    std::atomic<const char*> label{nullptr};
};
constexpr int labelSlotCount = 256;
LabelSlot labelSlots[labelSlotCount];

thread_local LabelSlot* threadSlot = nullptr;
thread_local const char* threadLabel = nullptr;
thread_local const void* threadQueue = nullptr;

void claimLabelSlot() {
    const int tid = int(::syscall(SYS_gettid));
    for (LabelSlot& slot : labelSlots) {
        int free = 0;
        if (slot.tid.compare_exchange_strong(free, tid)) {
            threadSlot = &slot;
            return;
        }
    }
}

void releaseLabelSlot() {
    if (!threadSlot)
        return;
    threadSlot->label.store(nullptr);
    threadSlot->tid.store(0);
    threadSlot = nullptr;
}

std::atomic<void (*)()> workerStartHook{nullptr};
thread_local void (*workerStartHookRun)() = nullptr;

void runWorkerStartHook() {
    void (*hook)() = workerStartHook.load(std::memory_order_acquire);
    if (hook && hook != workerStartHookRun) {
        workerStartHookRun = hook;
        hook();
    }
}

void startDetachedThread(Task body) {
    std::thread(std::move(body)).detach();
}

std::atomic<ThreadStarter> threadStarter{startDetachedThread};

// Starts `body` on a thread of its own; false (said once, until a start succeeds again)
// when the system has no thread to give: a process near its memory or thread limit.
bool startThread(Task body, const char* purpose) {
    static std::atomic<bool> failing{false};
    try {
        threadStarter.load()(std::move(body));
    } catch (const std::system_error& error) {
        if (!failing.exchange(true))
            KELLog::log(QStringLiteral("[Keel] Unable to start a thread for %1: %2").arg(QLatin1StringView(purpose),
                                                                                        QString::fromLocal8Bit(error.what())));
        return false;
    }
    failing.store(false);
    return true;
}

void setThreadLabel(const char* label) {
    threadLabel = label;
    if (threadSlot)
        threadSlot->label.store(label);
}

// How long a pool thread with nothing to do waits for work before it ends. Short: the kit's
// work comes in bursts at start-up and at each report, and a burst's threads left idle for
// long stood beside the player's and the grid's own threads for nothing.
std::atomic<std::chrono::milliseconds::rep> idleLifetimeMs{2000};

// The elastic pool behind every queue. Every waiting task needs a thread of its own: one
// idle thread per task, or a new one. The caller of async() starts a thread only when none
// is idle; otherwise it wakes one, and a thread that takes a task starts the threads that
// the tasks still waiting lack before it runs its own (which may block). So a burst of
// work from the main thread costs it no thread creation while the pool has idle threads.
class Pool final : public Executor {
public:
    void async(Task task) override {
        int missing = 0;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            if (idle_ > 0)
                wake_.notify_one();
            else
                missing = reserveThreadsLocked();
        }
        startThreads(missing);
    }

private:
    // The threads that the waiting tasks lack beyond the idle and starting ones, counted
    // as starting.
    int reserveThreadsLocked() {
        const qsizetype missing = qsizetype(tasks_.size()) - idle_ - starting_;
        if (missing <= 0)
            return 0;
        starting_ += missing;
        return int(missing);
    }

    // A thread that cannot start gives its reservation back, and the pool goes on with the
    // threads it has: they take the waiting tasks as they finish theirs, and the next task
    // queued tries again.
    void startThreads(int count) {
        for (int i = 0; i < count; ++i) {
            if (!startThread([this] { run(); }, "the kit's queues")) {
                std::lock_guard lock(mutex_);
                starting_ -= count - i;
                return;
            }
        }
    }

    void run() {
        claimLabelSlot();
        std::unique_lock lock(mutex_);
        --starting_;
        for (;;) {
            if (tasks_.empty()) {
                ++idle_;
                const bool got =
                    wake_.wait_for(lock, std::chrono::milliseconds(idleLifetimeMs.load()), [&] { return !tasks_.empty(); });
                --idle_;
                if (!got)
                    break;
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            const int missing = reserveThreadsLocked();
            lock.unlock();
            startThreads(missing);
            runWorkerStartHook();
            task();
            task = nullptr;
            lock.lock();
        }
        lock.unlock();
        releaseLabelSlot();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    qsizetype idle_ = 0;
    qsizetype starting_ = 0; // started, not yet in the loop
};

Pool& pool() {
    static auto* instance = new Pool;
    return *instance;
}

class MainQueue final : public Executor {
public:
    void async(Task task) override {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    }
};

// One thread that fires delayed work: each entry is due at `due` and may wait until
// `latest`, so entries whose windows overlap fire in one wake-up.
class TimerThread {
public:
    // The thread starts with the first entry; one that could not start is tried again at
    // the next, and the entries kept meanwhile fire once it runs.
    quint64 add(Clock::time_point due, Clock::duration leeway, Task fire) {
        std::unique_lock lock(mutex_);
        const quint64 token = ++lastToken_;
        entries_.emplace(token, Entry{due, due + leeway, std::move(fire)});
        wake_.notify_one();
        if (!started_) {
            started_ = true;
            lock.unlock();
            if (!startThread([this] { run(); }, "the kit's timers")) {
                lock.lock();
                started_ = false;
            }
        }
        return token;
    }

    bool remove(quint64 token) {
        std::lock_guard lock(mutex_);
        return entries_.erase(token) > 0;
    }

private:
    struct Entry {
        Clock::time_point due;
        Clock::time_point latest;
        Task fire;
    };

    void run() {
        runWorkerStartHook();
        std::unique_lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                wake_.wait(lock);
                continue;
            }
            Clock::time_point wakeAt = Clock::time_point::max();
            for (const auto& [token, entry] : entries_)
                wakeAt = std::min(wakeAt, entry.latest);
            if (Clock::now() < wakeAt) {
                wake_.wait_until(lock, wakeAt);
                if (Clock::now() < wakeAt)
                    continue; // woken by a change: look again
            }
            const Clock::time_point now = Clock::now();
            std::vector<Task> due;
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->second.due <= now) {
                    due.push_back(std::move(it->second.fire));
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
            lock.unlock();
            for (Task& fire : due)
                fire();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<quint64, Entry> entries_;
    quint64 lastToken_ = 0;
    bool started_ = false;
};

TimerThread& timers() {
    static auto* instance = new TimerThread;
    return *instance;
}

// Delays beyond a year are held to a year, so that the clock arithmetic cannot overflow.
Clock::time_point deadlineAfter(std::chrono::nanoseconds delay) {
    constexpr auto longest = std::chrono::hours(24 * 365);
    return Clock::now() + std::clamp<std::chrono::nanoseconds>(delay, std::chrono::nanoseconds(0), longest);
}

} // namespace

// --- serial queues ---

struct DispatchQueue::State {
    std::mutex mutex;
    std::deque<Task> tasks;
    bool scheduled = false;
};

std::shared_ptr<DispatchQueue> DispatchQueue::create(const QString& label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(internLabel(label)));
}

DispatchQueue::DispatchQueue(const char* label)
    : label_(label), state_(std::make_unique<State>()) {}

DispatchQueue::~DispatchQueue() = default;

void DispatchQueue::async(Task task) {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (state_->scheduled)
        return;
    state_->scheduled = true;
    pool().async([self = shared_from_this()] { self->drain(); });
}

void DispatchQueue::drain() {
    const char* previousLabel = threadLabel;
    const void* previousQueue = threadQueue;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->tasks.empty()) {
                state_->scheduled = false;
                break;
            }
            task = std::move(state_->tasks.front());
            state_->tasks.pop_front();
        }
        threadQueue = this;
        setThreadLabel(label_);
        task();
    }
    threadQueue = previousQueue;
    setThreadLabel(previousLabel);
}

void DispatchQueue::sync(const Task& task) {
    if (threadQueue == this)
        return task();
    std::promise<void> done;
    async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

Executor& globalQueue() {
    return pool();
}

Executor& mainQueue() {
    static auto* instance = new MainQueue;
    return *instance;
}

namespace {

// The start-up work still running when the process ends. Closing waits a bounded time
// for the task running then and drops the ones not begun, before the libraries' statics
// (Qt's among them) and the kit's own go under a task that still uses them.
struct StartUpGate {
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;
    int running = 0;
};

StartUpGate& startUpGate() {
    static auto* const gate = new StartUpGate;
    return *gate;
}

void closeStartUp() {
    StartUpGate& gate = startUpGate();
    std::unique_lock lock(gate.mutex);
    gate.closed = true;
    gate.idle.wait_for(lock, std::chrono::seconds(5), [&gate] { return gate.running == 0; });
}

DispatchQueue& startUpQueue() {
    static auto* const queue = [] {
        // With the application object when there is one (before main returns), else at exit.
        qAddPostRoutine(closeStartUp);
        std::atexit(closeStartUp);
        return new std::shared_ptr<DispatchQueue>(DispatchQueue::create(QStringLiteral("com.faultline.start-up")));
    }();
    return **queue;
}

} // namespace

void runAtStartUp(Task task) {
    startUpQueue().async([task = std::move(task)] {
        StartUpGate& gate = startUpGate();
        {
            std::lock_guard lock(gate.mutex);
            if (gate.closed)
                return;
            ++gate.running;
        }
        task();
        {
            std::lock_guard lock(gate.mutex);
            --gate.running;
        }
        gate.idle.notify_all();
    });
}

quint64 after(std::chrono::nanoseconds delay, std::shared_ptr<Executor> executor, Task task) {
    return timers().add(deadlineAfter(delay), {}, [executor = std::move(executor), task = std::move(task)]() mutable {
        executor->async(std::move(task));
    });
}

quint64 after(std::chrono::nanoseconds delay, Task task) {
    return timers().add(deadlineAfter(delay), {}, [task = std::move(task)]() mutable { pool().async(std::move(task)); });
}

bool cancelAfter(quint64 token) {
    return timers().remove(token);
}

void setForeignThreadLabel(const char* label) {
    // A thread of another layer keeps its slot until it ends.
    struct SlotOwner {
        SlotOwner() { claimLabelSlot(); }
        ~SlotOwner() { releaseLabelSlot(); }
    };
    static thread_local SlotOwner owner;
    setThreadLabel(label);
}

void runThreadStartHook() {
    runWorkerStartHook();
}

void setWorkerStartHook(void (*hook)()) {
    workerStartHook.store(hook, std::memory_order_release);
}

void setThreadStarter(ThreadStarter starter) {
    threadStarter.store(starter ? starter : startDetachedThread);
}

void setIdlePoolThreadLifetime(std::chrono::milliseconds lifetime) {
    idleLifetimeMs.store(lifetime.count());
}

const char* currentQueueLabel() {
    return threadLabel;
}

const char* queueLabelForThread(int tid) {
    for (const LabelSlot& slot : labelSlots) {
        if (slot.tid.load(std::memory_order_acquire) == tid)
            return slot.label.load(std::memory_order_acquire);
    }
    return nullptr;
}

// --- groups ---

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable emptied;
    int count = 0;
    std::vector<std::pair<std::shared_ptr<Executor>, Task>> notifications;
};

DispatchGroup::DispatchGroup()
    : state_(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

namespace {

void leaveGroup(DispatchGroup::State& state) {
    std::vector<std::pair<std::shared_ptr<Executor>, Task>> ready;
    {
        std::lock_guard lock(state.mutex);
        if (--state.count > 0)
            return;
        state.count = 0;
        ready.swap(state.notifications);
        state.emptied.notify_all();
    }
    for (auto& [executor, task] : ready)
        executor->async(std::move(task));
}

} // namespace

void DispatchGroup::leave() {
    leaveGroup(*state_);
}

void DispatchGroup::async(Executor& executor, Task task) {
    enter();
    executor.async([state = state_, task = std::move(task)] {
        task();
        leaveGroup(*state);
    });
}

void DispatchGroup::notify(std::shared_ptr<Executor> executor, Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.emplace_back(std::move(executor), std::move(task));
            return;
        }
    }
    executor->async(std::move(task));
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout) {
    // The state is held, not the group: a waiter may outlive the group object it waits on.
    const std::shared_ptr<State> state = state_;
    std::unique_lock lock(state->mutex);
    return state->emptied.wait_for(lock, timeout, [&] { return state->count == 0; });
}

// --- timers ---

struct TimerSource::State : std::enable_shared_from_this<TimerSource::State> {
    std::mutex mutex;
    std::shared_ptr<Executor> executor;
    std::chrono::milliseconds interval{};
    std::chrono::milliseconds leeway{};
    Task handler;
    quint64 token = 0;
    bool running = false;

    void schedule() {
        std::weak_ptr<State> weak = weak_from_this();
        token = timers().add(Clock::now() + interval, leeway, [weak] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            std::lock_guard lock(state->mutex);
            if (!state->running)
                return;
            state->executor->async(state->handler);
            state->schedule();
        });
    }
};

TimerSource::TimerSource(std::shared_ptr<Executor> executor, std::chrono::milliseconds interval,
                         std::chrono::milliseconds leeway, Task handler)
    : state_(std::make_shared<State>()) {
    state_->executor = std::move(executor);
    state_->interval = std::max(interval, std::chrono::milliseconds(1));
    state_->leeway = leeway;
    state_->handler = std::move(handler);
}

TimerSource::~TimerSource() {
    cancel();
}

void TimerSource::start() {
    std::lock_guard lock(state_->mutex);
    if (state_->running)
        return;
    state_->running = true;
    state_->schedule();
}

void TimerSource::cancel() {
    std::lock_guard lock(state_->mutex);
    state_->running = false;
    timers().remove(state_->token);
}

} // namespace kel
