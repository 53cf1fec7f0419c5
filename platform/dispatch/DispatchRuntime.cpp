#include "platform/dispatch/DispatchRuntime.h"

#include <algorithm>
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

void DispatchRuntime::shutdown() {
    m_scheduler.stop();
    m_reactor.stop();
    m_pool.stop(std::chrono::seconds(2));
}

} // namespace platform::detail
