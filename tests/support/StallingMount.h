#pragma once
// A file system that never answers: mounted (inside a private mount namespace) over a
// folder, its root reads as an empty folder, and every look-up of a name below it waits
// until the mount is taken away, as a network share whose server went quiet does. A
// `stat` or an `open` of `folder()/anything` blocks the thread that makes it, until the
// thread gets a signal (the process is killed or ends, say: the call fails with EINTR) or
// the mount goes (it fails with "Transport endpoint is not connected").
//
// Served by a thread of the test's own process over the kernel's FUSE device, so that
// nothing but /dev/fuse is needed.

#include <QString>

#include <atomic>
#include <thread>

namespace qvtest {

class StallingMount {
public:
    explicit StallingMount(const QString& folder);
    ~StallingMount();
    StallingMount(const StallingMount&) = delete;
    StallingMount& operator=(const StallingMount&) = delete;

    // False when the mount could not be made, with the reason in error().
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString folder() const { return m_folder; }
    // How many look-ups are waiting for an answer now.
    int stalledLookups() const { return m_stalled.load(); }

private:
    void serve();

    QString m_folder;
    QString m_error;
    int m_device = -1;
    int m_stop = -1;
    bool m_mounted = false;
    std::atomic<int> m_stalled{0};
    std::thread m_server;
};

} // namespace qvtest
