#include "platform/dispatch/DispatchRuntime.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::detail {

namespace {

DispatchPool::Limits defaultLimits() {
    DispatchPool::Limits limits{};
    limits.targetActive = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    return limits;
}

// Stops the runtime during static destruction, after every static object that
// was created later (and may still use it) is gone.
struct ShutdownAtExit {
    DispatchRuntime* runtime;
    ~ShutdownAtExit() { runtime->shutdown(); }
};

} // namespace

DispatchRuntime::DispatchRuntime()
    : m_pool(defaultLimits()) {}

DispatchRuntime& DispatchRuntime::instance() {
    static DispatchRuntime* const runtime = new DispatchRuntime;
    static ShutdownAtExit shutdownAtExit{runtime};
    return *runtime;
}

bool DispatchRuntime::finish(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // A task still running is left as it is: the process ends at once, under it.
    if (!m_pool.waitUntilIdle(limit))
        return false;
    // Idle workers see the stop at once; a task a timer or a source queued meanwhile gets
    // what is left of the limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return stopAll(std::max(left, std::chrono::milliseconds(100)));
}

void DispatchRuntime::shutdown() {
    (void)stopAll(std::chrono::seconds(2));
}

bool DispatchRuntime::stopAll(std::chrono::milliseconds grace) {
    m_scheduler.stop();
    m_reactor.stop();
    return m_pool.stop(grace);
}

} // namespace platform::detail
