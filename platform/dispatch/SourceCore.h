#pragma once
// The state machine shared by every event source: suspension, event coalescing,
// one handler at a time on the target queue, and a cancel handler that runs once
// after the last event handler. Lives as long as the public handle, the queued
// deliveries and the timer or reactor that signals it. Members are thread-safe.
//
// Lock order: the core's mutex may be held while calling the reactor or the
// scheduler, never the other way round; handlers and queue submissions run with
// no lock held.

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::detail {

class SourceCore : public std::enable_shared_from_this<SourceCore> {
public:
    using Handler = std::function<void()>;

    explicit SourceCore(DispatchQueuePtr queue);
    virtual ~SourceCore();
    SourceCore(const SourceCore&) = delete;
    SourceCore& operator=(const SourceCore&) = delete;

    void setEventHandler(Handler handler);
    void setCancelHandler(Handler handler);
    void resume();
    void suspend();
    void cancel();
    [[nodiscard]] bool isCancelled() const;
    [[nodiscard]] std::size_t data() const { return m_data.load(); }

    virtual void setTimer(std::chrono::nanoseconds start, std::chrono::nanoseconds interval,
                          std::chrono::nanoseconds leeway);
    [[nodiscard]] virtual int fileDescriptor() const { return -1; }

protected:
    // Reports `count` new events; from any thread. Ignored once cancelled.
    void signal(std::size_t count);

    // Called with the core's mutex held: on the first resume, and on cancel (after
    // which the source must never signal again).
    virtual void startLocked() {}
    virtual void detachLocked() {}
    // Called on the queue with no lock held, around each event handler call:
    // the value data() returns to the handler, and what to do after it returned.
    [[nodiscard]] virtual std::size_t measure(std::size_t events) = 0;
    virtual void handlerReturned() {}

private:
    [[nodiscard]] bool claimDeliveryLocked();
    void postDelivery();
    void deliver();
    void runEventHandler(std::unique_lock<std::mutex>& lock);
    void runCancelHandler(std::unique_lock<std::mutex>& lock);

    const DispatchQueuePtr m_queue;
    mutable std::mutex m_mutex;
    Handler m_eventHandler;
    Handler m_cancelHandler;
    int m_suspendCount = 1; // created suspended
    bool m_started = false;
    bool m_cancelled = false;
    bool m_cancelHandled = false;
    bool m_deliveryQueued = false; // a delivery is queued or running
    std::size_t m_pending = 0;
    std::atomic<std::size_t> m_data{0};
};

} // namespace platform::detail
