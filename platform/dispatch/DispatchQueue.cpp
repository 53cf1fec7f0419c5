/*
 * Provides what the queue kinds have in common: the factories that create or look up a queue,
 * delayed submission, the process-wide hooks and the current label. Delayed tasks pass through the
 * runtime's scheduler, which gets a closure that calls async() on the queue, so the task still
 * runs under that queue's own rules. The hooks are plain function pointers in atomics, so they can
 * be replaced while other threads read them.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <atomic>

#include "platform/dispatch/CurrentQueue.h"
#include "platform/dispatch/DispatchRuntime.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace platform {

DispatchQueue::DispatchQueue(QString label, bool serial)
    : m_label(std::move(label))
    , m_labelUtf8(m_label.toUtf8())
    , m_serial(serial) {}

namespace {
std::atomic<DispatchQueue::WorkerStartHook> s_workerStartHook{nullptr};
std::atomic<DispatchQueue::TaskStartHook> s_taskStartHook{nullptr};
} // namespace

void DispatchQueue::setWorkerStartHook(WorkerStartHook hook) {
    s_workerStartHook.store(hook);
}

void DispatchQueue::setTaskStartHook(TaskStartHook hook) {
    s_taskStartHook.store(hook);
}

DispatchQueue::WorkerStartHook DispatchQueue::workerStartHook() {
    return s_workerStartHook.load();
}

DispatchQueue::TaskStartHook DispatchQueue::taskStartHook() {
    return s_taskStartHook.load();
}

void DispatchQueue::runThreadStartHook() {
    // Loaded once into a local, so a hook cleared by another thread between the test and the call
    // cannot lead to a null call.
    if (const WorkerStartHook hook = s_workerStartHook.load())
        hook();
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::serial(const QString& label, DispatchPriority priority) {
    return std::make_shared<detail::SerialQueue>(label, priority);
}

// The global and main queues are never destroyed, so that code running during
// static destruction still finds them (their work is then dropped, not crashed on).
std::shared_ptr<DispatchQueue> DispatchQueue::global(DispatchPriority priority) {
    using Queues = std::array<std::shared_ptr<DispatchQueue>, 4>;
    // Indexed by the priority's numeric value, so the order here must match the enumerators.
    static const Queues* const queues = new Queues{
        std::make_shared<detail::GlobalQueue>(u"global.high"_s, DispatchPriority::High),
        std::make_shared<detail::GlobalQueue>(u"global.default"_s, DispatchPriority::Default),
        std::make_shared<detail::GlobalQueue>(u"global.low"_s, DispatchPriority::Low),
        std::make_shared<detail::GlobalQueue>(u"global.background"_s, DispatchPriority::Background),
    };
    return (*queues)[static_cast<std::size_t>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static const auto* const queue =
        new std::shared_ptr<DispatchQueue>(std::make_shared<detail::MainQueue>());
    return *queue;
}

void DispatchQueue::after(std::chrono::nanoseconds delay, Task task) {
    // The closure shares ownership of the queue, so a caller may drop its own pointer before the
    // deadline. It moves the task out, hence mutable, and is good for one run.
    detail::DispatchRuntime::instance().scheduler().schedule(
        detail::deadlineAfter(delay),
        [queue = shared_from_this(), task = std::move(task)]() mutable { queue->async(std::move(task)); });
}

void DispatchQueue::after(double seconds, Task task) {
    // NaN means no delay; the bound keeps the conversion to integer nanoseconds defined.
    const double bound = std::chrono::duration<double>(detail::kLongestWait).count();
    // Negative delays become 0 and infinity becomes the bound; 0.25, if within the bound, goes on
    // as 250,000,000 ns.
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, bound);
    after(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(clamped)),
          std::move(task));
}

QString DispatchQueue::currentLabel() {
    // The innermost scope wins, so a task inside a nested sync() sees the inner queue's label.
    // With no scope, the main thread reports the main queue and other threads an empty string.
    if (const DispatchQueue* queue = detail::innermostQueue())
        return queue->label();
    return detail::MainQueue::isMainThread() ? main()->label() : QString();
}

bool endQueuedWork(std::chrono::milliseconds limit) {
    return detail::DispatchRuntime::instance().finish(limit);
}

} // namespace platform
