#pragma once
// The process-wide machinery behind the queues: the worker pool, the timer
// scheduler and the descriptor reactor. Created on first use; its threads start
// only when work arrives. At process exit (static destruction) the timers and the
// reactor stop, then the pool drops queued work and joins its threads. The object
// itself is never freed, so a late caller finds it stopped (work is dropped) rather
// than destroyed.

#include "platform/dispatch/DispatchPool.h"
#include "platform/dispatch/DispatchReactor.h"
#include "platform/dispatch/DispatchScheduler.h"

namespace platform::detail {

class DispatchRuntime {
public:
    static DispatchRuntime& instance();

    DispatchPool& pool() { return m_pool; }
    DispatchScheduler& scheduler() { return m_scheduler; }
    DispatchReactor& reactor() { return m_reactor; }

    // Stops everything.
    void shutdown();
    // Lets the pool's work run out (for up to `limit`), then shuts down. False, with
    // nothing stopped, when a task was still running at the limit.
    bool finish(std::chrono::milliseconds limit);

private:
    DispatchRuntime();
    // The timers, the sources, then the pool with `grace` for its running jobs: the order
    // that keeps each part's callers alive. Whether every worker joined.
    bool stopAll(std::chrono::milliseconds grace);

    DispatchPool m_pool;
    DispatchScheduler m_scheduler;
    DispatchReactor m_reactor;
};

} // namespace platform::detail
