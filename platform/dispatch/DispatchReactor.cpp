/*
 * Turns epoll readiness into fdReady() calls on one thread. That thread sleeps on the read set,
 * which also holds an eventfd for waking it and the nested write set, and looks up each reported
 * id in m_watches to find the listener. watch() adds an entry and arms it for one event, rearm()
 * arms it again and unwatch() takes it out. m_mutex guards the table and the stop flag. The first
 * watch() starts the thread; after stop() no new watch is accepted.
 */
#include "platform/dispatch/DispatchReactor.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDebug>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace platform::detail {

namespace {

// Both ids travel in the same data.u64 field as watch ids. Those start at 16, so the values cannot
// collide.
constexpr std::uint64_t kWakeId = 1;
constexpr std::uint64_t kWriteSetId = 2;
constexpr int kBatch = 64;

bool addToSet(int set, int fd, std::uint32_t events, std::uint64_t id) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0;
}

// EPOLLONESHOT silences a descriptor after one event but leaves it in the set, which is why
// rearm() uses EPOLL_CTL_MOD and not ADD.
std::uint32_t eventsOf(DispatchReactor::Direction direction) {
    return (direction == DispatchReactor::Direction::Read ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT;
}

// Resetting to -1 makes a repeated call harmless, as when the destructor runs stop() after an
// explicit one.
void closeIfOpen(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

DispatchReactor::~DispatchReactor() {
    stop();
}

// Needs m_mutex held. A failed start closes whatever was opened, so the next watch() tries again
// from nothing.
bool DispatchReactor::startLocked() {
    if (m_thread.joinable())
        return true;
    if (m_stopping)
        return false;
    m_readSet = ::epoll_create1(EPOLL_CLOEXEC);
    m_writeSet = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // These two go in without EPOLLONESHOT: they stay armed for the life of the read set.
    const bool ready = m_readSet >= 0 && m_writeSet >= 0 && m_wake >= 0 &&
                       addToSet(m_readSet, m_wake, EPOLLIN, kWakeId) &&
                       addToSet(m_readSet, m_writeSet, EPOLLIN, kWriteSetId);
    if (ready) {
        try {
            m_thread = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error& error) {
            qWarning("dispatch: cannot start the descriptor thread: %s", error.what());
        }
    } else {
        qWarning("dispatch: cannot set up epoll: %s", std::strerror(errno));
    }
    closeIfOpen(m_readSet);
    closeIfOpen(m_writeSet);
    closeIfOpen(m_wake);
    return false;
}

int DispatchReactor::epollOf(Direction direction) const {
    return direction == Direction::Read ? m_readSet : m_writeSet;
}

// A descriptor number can be reused after close, so device and inode decide: if 7 was a socket and
// is now another file, the inode differs and the result is false.
bool DispatchReactor::sameFile(const Watch& watch) {
    struct stat now {};
    return ::fstat(watch.fd, &now) == 0 && now.st_dev == watch.device && now.st_ino == watch.inode;
}

// The system calls of watch() and unwatch() run outside the mutex: a server's workers watch
// and unwatch a socket for each request that has not fully arrived, and with fstat and
// epoll_ctl inside it they queued for the mutex (and the reactor thread with them).
std::uint64_t DispatchReactor::watch(int fd, Direction direction, std::weak_ptr<FdReadyListener> listener) {
    struct stat file {};
    if (::fstat(fd, &file) != 0)
        return 0;
    std::uint64_t id = 0;
    int set = -1;
    {
        std::lock_guard lock(m_mutex);
        if (!startLocked())
            return 0;
        // Ids are not reused, so a late event for a removed watch finds no entry instead of a
        // newer one.
        id = m_nextId++;
        set = epollOf(direction);
        // Listed before it is armed, so that its first event finds it.
        m_watches.emplace(id, Watch{fd, direction, file.st_dev, file.st_ino, std::move(listener)});
    }
    // Fails for instance when the descriptor is already in this set or its file type does not
    // support epoll; the entry listed above is then taken back.
    if (!addToSet(set, fd, eventsOf(direction), id)) {
        qWarning("dispatch: cannot watch descriptor %d: %s", fd, std::strerror(errno));
        std::lock_guard lock(m_mutex);
        m_watches.erase(id);
        return 0;
    }
    return id;
}

void DispatchReactor::rearm(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    const auto it = m_watches.find(id);
    // A descriptor closed behind the source's back may carry another file now:
    // never touch that file's registration.
    if (it == m_watches.end() || !sameFile(it->second))
        return;
    epoll_event event{};
    event.events = eventsOf(it->second.direction);
    event.data.u64 = id;
    ::epoll_ctl(epollOf(it->second.direction), EPOLL_CTL_MOD, it->second.fd, &event);
}

void DispatchReactor::unwatch(std::uint64_t id) {
    std::optional<Watch> watch;
    int set = -1;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_watches.find(id);
        if (it == m_watches.end())
            return;
        // Copied under the mutex, because the system calls below run without it.
        set = epollOf(it->second.direction);
        watch = std::move(it->second);
        m_watches.erase(it); // from here on its events find nothing
    }
    // The caller still holds the descriptor open (it closes it only once this returns).
    if (sameFile(*watch))
        ::epoll_ctl(set, EPOLL_CTL_DEL, watch->fd, nullptr);
}

void DispatchReactor::run() {
    platform::DispatchQueue::runThreadStartHook();
    epoll_event events[kBatch];
    for (;;) {
        // An interrupted wait returns -1; the loop below then does nothing and the wait starts
        // over unless a stop was asked for.
        const int count = ::epoll_wait(m_readSet, events, kBatch, -1);
        if (count < 0 && errno != EINTR) {
            qWarning("dispatch: epoll_wait failed: %s", std::strerror(errno));
            return;
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t id = events[i].data.u64;
            if (id == kWriteSetId)
                drainWriteSet();
            else if (id != kWakeId)
                notify(id);
        }
        // stop() sets the flag under this mutex before it writes to the eventfd, so a thread woken
        // by that write finds it set. The eventfd is therefore never read.
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
    }
}

void DispatchReactor::drainWriteSet() {
    epoll_event events[kBatch];
    int count = 0;
    // A full batch may hide more events: with 150 ready, the calls return 64, 64 and 22, and the
    // last ends the loop. The zero timeout keeps it from blocking.
    do {
        count = ::epoll_wait(m_writeSet, events, kBatch, 0);
        for (int i = 0; i < count; ++i)
            notify(events[i].data.u64);
    } while (count == kBatch);
}

void DispatchReactor::notify(std::uint64_t id) {
    std::shared_ptr<FdReadyListener> listener;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_watches.find(id);
        if (it == m_watches.end())
            return; // removed after the kernel reported it
        // The strong reference keeps the listener alive through the call, which runs after the
        // unlock so that it may call back into the reactor.
        listener = it->second.listener.lock();
    }
    if (listener)
        listener->fdReady();
}

void DispatchReactor::stop() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
    // Moved out under the lock, so a second stop() has nothing to join. The join needs the mutex
    // free, since run() takes it.
    std::thread thread = std::move(m_thread);
    lock.unlock();
    if (thread.joinable())
        thread.join();
    // The sets are closed only after the join, as the thread waits on them until then.
    lock.lock();
    m_watches.clear();
    closeIfOpen(m_readSet);
    closeIfOpen(m_writeSet);
    closeIfOpen(m_wake);
}

} // namespace platform::detail
