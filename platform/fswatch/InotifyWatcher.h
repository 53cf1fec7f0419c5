#pragma once
// Live changes under watched folders, from inotify, coalesced by path.
//
// A file counts once it has been written and closed (IN_CLOSE_WRITE) or moved in
// (IN_MOVED_TO), so its size is final; IN_DELETE and IN_MOVED_FROM remove it. A file
// that appears by a link (IN_CREATE with no write after it: a hard link, or a
// temporary file given its name with linkat) counts too, when it is not empty; one
// still being written (IN_MODIFY since) waits for its close. A new
// folder and a folder gone are reported as such (the owner watches and walks the
// new one); so is a watched folder whose watch ends because its file system was
// unmounted or it was removed (IN_UNMOUNT, IN_IGNORED), which is how a watched
// root that no parent watch covers is seen to go. Events gather by path: a batch is delivered 10 ms after its last event
// and at most 500 ms after its first (both injectable), and each path's last event
// decides, so a file created and deleted within one batch is not reported at all.
// A lost event queue (IN_Q_OVERFLOW) is reported as an overflow.
//
// Threads: every member is thread-safe. Batches are delivered on the queue given to
// the constructor, one at a time; nothing is delivered while suspended (events keep
// gathering) or after the watcher is destroyed. Destroy it off that queue, or from
// within it.

#include "platform/dispatch/DispatchQueue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class InotifyWatcher {
public:
    // FileCreated, FileWriting and FileFound are never delivered: a file only created (no
    // write seen since) is delivered as FileAppeared when it is not empty by the flush,
    // one being written waits for its close, and one a walk found (filesFound) is
    // delivered as FileAppeared unless a write is seen on it first.
    enum class Change { FileAppeared, FileGone, FolderAppeared, FolderGone, FileCreated, FileWriting, FileFound };
    struct Batch {
        QMap<QByteArray, Change> changes; // by path, sorted
        bool overflow = false;
    };
    using Handler = std::function<void(const Batch& batch)>;

    struct Timing {
        std::chrono::milliseconds quiet{10};
        std::chrono::milliseconds longest{500};
    };

    // Made suspended: call resume() to start delivering.
    InotifyWatcher(DispatchQueuePtr queue, Handler handler);
    InotifyWatcher(DispatchQueuePtr queue, Handler handler, Timing timing);
    ~InotifyWatcher();
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    [[nodiscard]] bool isValid() const;

    // Watches one folder (not its sub-folders). Returns 0 or the errno of the
    // failure (ENOSPC when the watch limit is reached).
    [[nodiscard]] int watchFolder(const QByteArray& path);
    // Stops watching `path` and every folder under it.
    void unwatchTree(const QByteArray& path);
    [[nodiscard]] int watchCount() const;

    // Files a walk found in folders it had just watched, which a writer may still hold
    // open (a copy under way): each is delivered as FileAppeared once no write has been
    // seen on it for a while (the longest gathering time after its last change, at least
    // the quiet time), and one written meanwhile waits for its close like any other. The
    // files of one call count together. Call it on the delivery queue, after the walk,
    // so that every event since the folders' watches is still to be read.
    void filesFound(const QList<QByteArray>& paths);

    // For tests: behave as if the system allowed only `limit` watches (-1: no limit).
    void setWatchLimit(int limit);

    void resume();

    // For tests: acts as if the kernel had dropped events (IN_Q_OVERFLOW).
    void simulateOverflow();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace platform
