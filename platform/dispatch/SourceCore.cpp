#include "platform/dispatch/SourceCore.h"

#include <QDebug>

namespace platform::detail {

SourceCore::SourceCore(DispatchQueuePtr queue)
    : m_queue(std::move(queue)) {}

SourceCore::~SourceCore() = default;

void SourceCore::setEventHandler(Handler handler) {
    std::unique_lock lock(m_mutex);
    if (!m_cancelled)
        std::swap(m_eventHandler, handler);
    lock.unlock(); // the replaced handler's captures are released without the lock
}

void SourceCore::setCancelHandler(Handler handler) {
    std::unique_lock lock(m_mutex);
    if (!m_cancelHandled)
        std::swap(m_cancelHandler, handler);
    lock.unlock();
}

void SourceCore::setTimer(std::chrono::nanoseconds, std::chrono::nanoseconds, std::chrono::nanoseconds) {
    qWarning("dispatch: setTimer() on a source that is not a timer is ignored");
}

void SourceCore::resume() {
    std::unique_lock lock(m_mutex);
    if (m_suspendCount == 0) {
        qWarning("dispatch: resume() of a source that is not suspended is ignored");
        return;
    }
    if (--m_suspendCount > 0)
        return;
    if (!m_started && !m_cancelled) {
        m_started = true;
        startLocked();
    }
    const bool post = claimDeliveryLocked();
    lock.unlock();
    if (post)
        postDelivery();
}

void SourceCore::suspend() {
    std::lock_guard lock(m_mutex);
    ++m_suspendCount;
}

void SourceCore::cancel() {
    std::unique_lock lock(m_mutex);
    if (m_cancelled)
        return;
    detachLocked(); // before the cancel handler may run and close the descriptor
    m_cancelled = true;
    const bool post = claimDeliveryLocked();
    lock.unlock();
    if (post)
        postDelivery();
}

bool SourceCore::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void SourceCore::signal(std::size_t count) {
    std::unique_lock lock(m_mutex);
    if (m_cancelled)
        return;
    m_pending += count;
    const bool post = claimDeliveryLocked();
    lock.unlock();
    if (post)
        postDelivery();
}

// Whether a delivery must be queued now; at most one is queued or running at a
// time, which is what keeps the event handler from running twice at once.
bool SourceCore::claimDeliveryLocked() {
    if (m_deliveryQueued)
        return false;
    const bool eventDue = !m_cancelled && m_suspendCount == 0 && m_pending > 0;
    const bool cancelDue = m_cancelled && !m_cancelHandled;
    m_deliveryQueued = eventDue || cancelDue;
    return m_deliveryQueued;
}

void SourceCore::postDelivery() {
    m_queue->async([self = shared_from_this()] { self->deliver(); });
}

void SourceCore::deliver() {
    std::unique_lock lock(m_mutex);
    if (!m_cancelled && m_suspendCount == 0 && m_pending > 0)
        runEventHandler(lock);
    m_deliveryQueued = false;
    if (m_cancelled && !m_cancelHandled) {
        runCancelHandler(lock);
        return;
    }
    const bool again = claimDeliveryLocked();
    lock.unlock();
    if (again)
        postDelivery();
}

void SourceCore::runEventHandler(std::unique_lock<std::mutex>& lock) {
    const std::size_t events = std::exchange(m_pending, 0);
    Handler handler = m_eventHandler; // a copy: the handler may be replaced while it runs
    lock.unlock();
    m_data = measure(events);
    if (handler)
        handler();
    handler = nullptr;
    handlerReturned();
    lock.lock();
}

void SourceCore::runCancelHandler(std::unique_lock<std::mutex>& lock) {
    m_cancelHandled = true;
    Handler cancelHandler = std::move(m_cancelHandler);
    Handler eventHandler = std::move(m_eventHandler);
    m_cancelHandler = nullptr;
    m_eventHandler = nullptr;
    lock.unlock();
    eventHandler = nullptr; // releases what the handlers captured (often the source itself)
    if (cancelHandler)
        cancelHandler();
}

} // namespace platform::detail
