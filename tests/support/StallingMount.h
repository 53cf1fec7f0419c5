#pragma once
// A file system that never answers: mounted (inside a private mount namespace) over a
// folder, its root reads as an empty folder, and every look-up of a name below it waits
// until the mount is taken away, as a network share whose server went quiet does. A
// `stat` or an `open` of `folder()/anything` blocks the thread that makes it, until the
// thread gets a signal (the process is killed or ends, say: the call fails with EINTR) or
// the mount goes (it fails with "Transport endpoint is not connected").
//
// Given a folder of files, the mount first serves a read-only copy of them (the share
// while its server answers) and stalls from stall() on: every request then waits, for a
// file already listed as much as for a new name.
//
// Served by a thread of the test's own process over the kernel's FUSE device, so that
// nothing but /dev/fuse is needed.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qvtest {

class StallingMount {
public:
    // What the mount answers from its start; stall() and stallAllButAttributes() change it.
    // AttributesWithFailingOpens also fails every opening of a file with EIO at once, as a
    // share mounted to give up after a while does on a server gone quiet. AllButContents
    // answers names, attributes and listings but never an opening or a read of a file (a
    // client answering from its caches while the server that holds the bytes is quiet).
    // AllButChanges answers what AllButContents does and reads too, but never a change (a
    // removal, a rename, a new folder or file): what a cached client does while its server is
    // quiet and only a change has to reach it.
    enum class Answering { Everything, AttributesOnly, AttributesWithFailingOpens, AllButContents, AllButChanges };
    explicit StallingMount(const QString& folder, const QString& servedFolder = {},
                           Answering from = Answering::Everything);
    ~StallingMount();
    StallingMount(const StallingMount&) = delete;
    StallingMount& operator=(const StallingMount&) = delete;

    // False when the mount could not be made, with the reason in error().
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString folder() const { return m_folder; }
    // How many requests (look-ups and others) are waiting for an answer now.
    int stalledLookups() const { return m_stalled.load(); }
    // Takes the mount away now (as the destructor does): every waiting request fails.
    // Callable from any thread, once or more.
    void release();
    bool released() const { return m_released.load(); }
    // How many times the served folder's contents were read (listed) so far.
    int listings() const { return m_listings.load(); }
    // From now on, nothing is answered.
    void stall() { m_stalling = true; }
    // From now on, only what is asked of a file's attributes is answered (as a network
    // share's client answers them from its cache for a while): a folder's identity is
    // still known, but listing or reading it waits.
    void stallAllButAttributes() {
        m_attributesOnly = true;
        m_stalling = true;
    }

private:
    void serve();
    // Answers `opcode` as the served folder's copy; false when it is not one of those.
    bool answerFromServedFolder(int device, uint32_t opcode, uint64_t unique, uint64_t node, const char* body);

    QByteArray m_served;      // the served folder's path, empty for none
    QList<QByteArray> m_names; // its files, node i + 2 each

    QString m_folder;
    QString m_error;
    int m_device = -1;
    int m_stop = -1;
    bool m_mounted = false;
    std::atomic<bool> m_stalling{false};
    std::atomic<bool> m_attributesOnly{false};
    std::atomic<bool> m_failingOpens{false};
    std::atomic<bool> m_contentsStall{false};
    std::atomic<bool> m_changesStall{false};
    std::atomic<bool> m_released{false};
    std::atomic<int> m_stalled{0};
    std::atomic<int> m_listings{0};
    std::thread m_server;
};

// Takes `mount` away once `limit` has passed, unless stopped first: a test whose thread
// should not wait on the mount, but does, then fails with what it saw instead of hanging.
class ReleaseAfter {
public:
    ReleaseAfter(StallingMount& mount, std::chrono::milliseconds limit);
    ~ReleaseAfter() { stop(); }
    ReleaseAfter(const ReleaseAfter&) = delete;
    ReleaseAfter& operator=(const ReleaseAfter&) = delete;
    // Ends the watch (once or more).
    void stop();

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_watch;
};

} // namespace qvtest
