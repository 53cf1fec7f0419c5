#pragma once
// The main queue: tasks run on the main thread's Qt event loop, in FIFO order,
// posted to a receiver object that lives in the main thread. Thread-safe.
// Once the application object is destroyed, tasks are dropped and sync() callers
// on other threads return without the task having run.

#include "platform/dispatch/DispatchQueue.h"

#include <deque>
#include <mutex>

class QObject;

namespace platform::detail {

class MainQueue final : public DispatchQueue {
public:
    MainQueue();

    void async(Task task) override;
    // From the main thread the task runs in place (ahead of queued tasks);
    // from another thread the caller waits, counting as blocked for the pool.
    void sync(const Task& task) override;
    bool isCurrent() const override;

    [[nodiscard]] static bool isMainThread();

private:
    bool post(Task task);
    QObject* receiverLocked();
    static void applicationGone();
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the tasks wait here and Qt carries only a wake-up without
    // data: Qt is not instrumented, so a task handed through its event queue would look
    // like a race between the thread that wrote it and the main thread that runs it.
    static void runOnePosted();
    std::deque<Task> m_posted;
#endif

    std::mutex m_mutex;
    QObject* m_receiver = nullptr;
    bool m_applicationGone = false;
};

} // namespace platform::detail
