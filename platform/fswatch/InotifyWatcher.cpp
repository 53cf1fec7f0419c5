#include "platform/fswatch/InotifyWatcher.h"

#include "platform/dispatch/DispatchSource.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using Clock = std::chrono::steady_clock;

namespace {

// IN_OPEN tells a file created to be written (create, then open in one call) from a link
// to a finished file (create alone).
constexpr uint32_t FolderMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                IN_OPEN | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isUnder(const QByteArray& path, const QByteArray& folder) {
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() &&
                              (folder.endsWith('/') || path.at(folder.size()) == '/'));
}

} // namespace

struct InotifyWatcher::Shared : std::enable_shared_from_this<InotifyWatcher::Shared> {
    std::mutex mutex;
    int fd = -1;
    DispatchQueuePtr queue;
    Handler handler;
    Timing timing;
    DispatchSourcePtr source;
    QHash<int, QByteArray> pathByWatch;
    QHash<QByteArray, int> watchByPath;
    int watchLimit = -1;
    Batch pending;
    Clock::time_point firstEvent;
    Clock::time_point lastEvent;
    // Files a walk of a newly watched folder found, still FileFound in `pending`: when
    // each may count, unless a write is seen on it first.
    QHash<QByteArray, Clock::time_point> foundDue;
    bool flushScheduled = false;
    bool gathering = false; // pending holds something since firstEvent
    bool suspended = true;
    bool alive = true;

    void readEvents();
    void record(const QByteArray& path, Change change);
    void scheduleFlushLocked(Clock::time_point now);
    void flushAfter(Clock::duration delay);
    void flush();
};

void InotifyWatcher::Shared::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0)
            return; // EAGAIN: all read
        std::lock_guard lock(mutex);
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                pending.overflow = true;
                scheduleFlushLocked(Clock::now());
                continue;
            }
            const auto folder = pathByWatch.constFind(event->wd);
            if (folder == pathByWatch.constEnd())
                continue;
            if (event->mask & (IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF)) {
                // The folder's file system went away, or the folder itself did: for a
                // watched root no parent reports it, so the watch's end does. (A watch
                // we removed ourselves is out of the tables already.)
                if (event->mask & (IN_IGNORED | IN_UNMOUNT))
                    record(*folder, Change::FolderGone);
                if (event->mask & IN_IGNORED) {
                    watchByPath.remove(*folder);
                    pathByWatch.erase(folder);
                }
                continue;
            }
            if (event->len == 0)
                continue;
            const QByteArray path = *folder + (folder->endsWith('/') ? "" : "/") + QByteArray(event->name);
            const bool isFolder = event->mask & IN_ISDIR;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                record(path, isFolder ? Change::FolderGone : Change::FileGone);
            else if (isFolder && (event->mask & (IN_CREATE | IN_MOVED_TO)))
                record(path, Change::FolderAppeared);
            else if (!isFolder && (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
                record(path, Change::FileAppeared);
            else if (!isFolder && (event->mask & IN_CREATE))
                record(path, Change::FileCreated);
            else if (!isFolder && (event->mask & IN_MODIFY))
                record(path, Change::FileWriting);
            else if (!isFolder && (event->mask & IN_OPEN) &&
                     pending.changes.value(path, Change::FileAppeared) == Change::FileCreated)
                record(path, Change::FileWriting); // opened as it was made: it counts once closed
        }
    }
}

void InotifyWatcher::Shared::record(const QByteArray& path, Change change) {
    pending.changes.insert(path, change);
    scheduleFlushLocked(Clock::now());
}

void InotifyWatcher::Shared::scheduleFlushLocked(Clock::time_point now) {
    if (pending.changes.isEmpty() && !pending.overflow)
        return;
    if (!gathering) {
        gathering = true;
        firstEvent = now;
    }
    lastEvent = now;
    if (flushScheduled || suspended)
        return;
    flushScheduled = true;
    flushAfter(timing.quiet);
}

void InotifyWatcher::Shared::flushAfter(Clock::duration delay) {
    std::weak_ptr<Shared> weak = weak_from_this();
    queue->after(std::chrono::duration_cast<std::chrono::milliseconds>(delay), [weak] {
        if (auto shared = weak.lock())
            shared->flush();
    });
}

namespace {

// A file only created counts when it already holds data: a link to a finished file.
// Events are read first, so a write made before the size is looked at is seen.
bool isCompleteLink(const QByteArray& path) {
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

} // namespace

void InotifyWatcher::Shared::flush() {
    readEvents();
    Batch batch;
    {
        std::lock_guard lock(mutex);
        flushScheduled = false;
        if (!alive || suspended)
            return;
        const Clock::time_point now = Clock::now();
        const Clock::time_point due = std::min(lastEvent + timing.quiet, firstEvent + timing.longest);
        if (now < due) {
            flushScheduled = true;
            flushAfter(due - now);
            return;
        }
        batch = std::move(pending);
        pending = {};
        gathering = false;
        std::optional<Clock::time_point> nextFound;
        for (auto it = batch.changes.begin(); it != batch.changes.end();) {
            if (it.value() == Change::FileFound) {
                // Not written since it was found: it counts once its time has come.
                const Clock::time_point found = foundDue.value(it.key(), now);
                if (found > now) {
                    pending.changes.insert(it.key(), Change::FileFound);
                    nextFound = std::min(found, nextFound.value_or(found));
                    it = batch.changes.erase(it);
                    continue;
                }
                it.value() = Change::FileAppeared;
            }
            foundDue.remove(it.key());
            if (it.value() == Change::FileCreated && isCompleteLink(it.key()))
                it.value() = Change::FileAppeared;
            if (it.value() == Change::FileCreated || it.value() == Change::FileWriting)
                it = batch.changes.erase(it);
            else
                ++it;
        }
        if (nextFound)
            flushAfter(*nextFound - now);
    }
    if (!batch.changes.isEmpty() || batch.overflow)
        handler(batch);
}

InotifyWatcher::InotifyWatcher(DispatchQueuePtr queue, Handler handler)
    : InotifyWatcher(std::move(queue), std::move(handler), Timing()) {}

InotifyWatcher::InotifyWatcher(DispatchQueuePtr queue, Handler handler, Timing timing)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->queue = std::move(queue);
    m_shared->handler = std::move(handler);
    m_shared->timing = timing;
    m_shared->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_shared->fd < 0)
        return;
    m_shared->source = DispatchSource::read(m_shared->fd, m_shared->queue);
    std::weak_ptr<Shared> weak = m_shared;
    m_shared->source->setEventHandler([weak] {
        if (auto shared = weak.lock())
            shared->readEvents();
    });
    const int fd = m_shared->fd;
    m_shared->source->setCancelHandler([fd] { ::close(fd); });
    m_shared->source->resume();
}

InotifyWatcher::~InotifyWatcher() {
    DispatchSourcePtr source;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->alive = false;
        source = std::move(m_shared->source);
    }
    if (source)
        source->cancel();
}

bool InotifyWatcher::isValid() const { return m_shared->fd >= 0; }

int InotifyWatcher::watchFolder(const QByteArray& path) {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->fd < 0)
        return EBADF;
    if (m_shared->watchLimit >= 0 && m_shared->pathByWatch.size() >= m_shared->watchLimit &&
        !m_shared->watchByPath.contains(path))
        return ENOSPC;
    const int wd = ::inotify_add_watch(m_shared->fd, path.constData(), FolderMask);
    if (wd < 0)
        return errno;
    // The same folder seen under a new path (it was moved): the new path holds.
    const auto old = m_shared->pathByWatch.constFind(wd);
    if (old != m_shared->pathByWatch.constEnd() && *old != path)
        m_shared->watchByPath.remove(*old);
    m_shared->pathByWatch.insert(wd, path);
    m_shared->watchByPath.insert(path, wd);
    // Watched again, so it is there now: an end of its former watch not yet
    // delivered (an unmount just before a mount on the same path) is stale.
    const auto pending = m_shared->pending.changes.constFind(path);
    if (pending != m_shared->pending.changes.constEnd() && *pending == Change::FolderGone)
        m_shared->pending.changes.erase(pending);
    return 0;
}

void InotifyWatcher::unwatchTree(const QByteArray& path) {
    std::lock_guard lock(m_shared->mutex);
    for (auto it = m_shared->watchByPath.begin(); it != m_shared->watchByPath.end();) {
        if (isUnder(it.key(), path)) {
            ::inotify_rm_watch(m_shared->fd, it.value());
            m_shared->pathByWatch.remove(it.value());
            it = m_shared->watchByPath.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyWatcher::filesFound(const QList<QByteArray>& paths) {
    if (paths.isEmpty())
        return;
    // A file changed moments ago may belong to a writer that pauses between its writes (a
    // copy on a busy disk): the files of one walk wait, together, until the last of them
    // has been left alone for the longest gathering time, and at least the quiet time.
    const Timing& timing = m_shared->timing;
    const auto wallNow = std::chrono::system_clock::now();
    auto wait = std::chrono::duration_cast<Clock::duration>(timing.quiet);
    for (const QByteArray& path : paths) {
        struct stat status {};
        if (::lstat(path.constData(), &status) != 0)
            continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        const auto left = std::chrono::duration_cast<Clock::duration>(timing.longest - (wallNow - modified));
        wait = std::max(wait, std::min(left, std::chrono::duration_cast<Clock::duration>(timing.longest)));
    }
    std::lock_guard lock(m_shared->mutex);
    const Clock::time_point now = Clock::now();
    for (const QByteArray& path : paths) {
        // What the watch has seen of it since decides (events still unread will override).
        if (m_shared->pending.changes.contains(path))
            continue;
        m_shared->pending.changes.insert(path, Change::FileFound);
        m_shared->foundDue.insert(path, now + wait);
    }
    m_shared->scheduleFlushLocked(now);
}

int InotifyWatcher::watchCount() const {
    std::lock_guard lock(m_shared->mutex);
    return int(m_shared->pathByWatch.size());
}

void InotifyWatcher::setWatchLimit(int limit) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->watchLimit = limit;
}

void InotifyWatcher::resume() {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->suspended)
        return;
    m_shared->suspended = false;
    m_shared->scheduleFlushLocked(Clock::now());
}

} // namespace platform

namespace platform {

void InotifyWatcher::simulateOverflow() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->pending.overflow = true;
    m_shared->scheduleFlushLocked(Clock::now());
}

} // namespace platform
