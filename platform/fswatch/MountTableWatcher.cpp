/*
 * Waits on a thread of its own for the kernel to signal a changed mount table, and passes each
 * signal to a handler on the owner's queue. The thread sleeps in poll on two descriptors, the
 * table and an eventfd that the destructor writes to end it. Changes that come while a call is
 * still queued share that call.
 */
#include "platform/fswatch/MountTableWatcher.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QDebug>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

struct MountTableWatcher::Shared {
    DispatchQueuePtr queue;
    std::function<void()> handler;
    int table = -1;
    int wake = -1;
    std::atomic<bool> stopped{false};
    std::atomic<bool> callPending{false};
    std::thread thread;

    void run(const std::shared_ptr<Shared>& self);
    void changed(const std::shared_ptr<Shared>& self);
};

void MountTableWatcher::Shared::run(const std::shared_ptr<Shared>& self) {
    DispatchQueue::runThreadStartHook();
    pollfd fds[2] = {{table, POLLPRI, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake descriptor is looked at before the table, so a stop wins over a change
        // signalled at the same moment.
        if (ready < 0 || (fds[1].revents & POLLIN) || stopped)
            return;
        if (fds[0].revents & (POLLPRI | POLLERR))
            changed(self);
    }
}

void MountTableWatcher::Shared::changed(const std::shared_ptr<Shared>& self) {
    if (callPending.exchange(true))
        return; // the call already queued will see this change too
    std::weak_ptr<Shared> weak = self;
    queue->async([weak] {
        auto shared = weak.lock();
        if (!shared || shared->stopped)
            return;
        // Cleared before the handler runs: a change arriving during the handler then queues
        // another call instead of being lost.
        shared->callPending = false;
        shared->handler();
    });
}

MountTableWatcher::MountTableWatcher(DispatchQueuePtr queue, std::function<void()> handler)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->queue = std::move(queue);
    m_shared->handler = std::move(handler);
    m_shared->table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    m_shared->wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_shared->table < 0 || m_shared->wake < 0)
        return;
    // A change reported before this point is the table the owner starts from.
    pollfd first{m_shared->table, POLLPRI, 0};
    (void)::poll(&first, 1, 0);
    try {
        m_shared->thread = std::thread([self = m_shared] { self->run(self); });
    } catch (const std::system_error& error) {
        // A process at its memory or thread limit: it goes on without noticing mounts.
        qWarning("fswatch: cannot start the mount table thread: %s", error.what());
    }
}

MountTableWatcher::~MountTableWatcher() {
    // Set before the wake-up, so calls still queued return without reaching the handler; the write
    // is needed because poll has no timeout.
    m_shared->stopped = true;
    if (m_shared->wake >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_shared->wake, &one, sizeof one);
    }
    // Joined before the descriptors are closed, since the thread polls both. It was never started
    // if either failed to open.
    if (m_shared->thread.joinable())
        m_shared->thread.join();
    if (m_shared->table >= 0)
        ::close(m_shared->table);
    if (m_shared->wake >= 0)
        ::close(m_shared->wake);
}

bool MountTableWatcher::isValid() const { return m_shared->thread.joinable(); }

} // namespace platform
