#pragma once
// Tells its owner when the process's mount table changes: a file system mounted,
// unmounted or moved anywhere. The kernel marks /proc/self/mountinfo with POLLPRI
// on every change; a thread of the watcher's own waits for that and hands one call
// of the handler to the queue (calls that would pile up while one is waiting fold
// into it). The handler learns only that something changed: it looks at the paths
// it cares about itself.
//
// Threads: made and destroyed on any thread but the handler's queue's own task; the
// destructor stops and joins the thread, and no call starts after it returns.

#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>

namespace platform {

class MountTableWatcher {
public:
    MountTableWatcher(DispatchQueuePtr queue, std::function<void()> handler);
    ~MountTableWatcher();
    MountTableWatcher(const MountTableWatcher&) = delete;
    MountTableWatcher& operator=(const MountTableWatcher&) = delete;

    // False when the mount table cannot be watched (no /proc, or no thread to give it):
    // the handler never runs.
    [[nodiscard]] bool isValid() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace platform
