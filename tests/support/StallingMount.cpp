#include "tests/support/StallingMount.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <linux/fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace qvtest {

namespace {

// The kernel's version of the protocol, from its first request, decides the sizes of
// the answers it expects.
uint32_t kernelMinor = 0;

void reply(int device, uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
    fuse_out_header header{};
    header.len = uint32_t(sizeof header + size);
    header.error = -error;
    header.unique = unique;
    std::vector<char> message(sizeof header + size);
    std::memcpy(message.data(), &header, sizeof header);
    if (size)
        std::memcpy(message.data() + sizeof header, body, size);
    (void)!::write(device, message.data(), message.size());
}

} // namespace

StallingMount::StallingMount(const QString& folder) : m_folder(QDir::cleanPath(folder)) {
    QDir().mkpath(m_folder);
    m_device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_device < 0) {
        m_error = u"/dev/fuse: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const QByteArray options = "fd=" + QByteArray::number(m_device) + ",rootmode=40000,user_id=" +
                               QByteArray::number(::getuid()) + ",group_id=" + QByteArray::number(::getgid());
    if (::mount("quenvo-test-stall", QFile::encodeName(m_folder).constData(), "fuse", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_error = u"mount: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_device);
        m_device = -1;
        return;
    }
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    m_mounted = true;
    m_server = std::thread([this] { serve(); });
}

StallingMount::~StallingMount() {
    if (!m_mounted)
        return;
    const uint64_t one = 1;
    (void)!::write(m_stop, &one, sizeof one);
    m_server.join();
    // Closing the device ends the connection: every waiting look-up fails at once.
    ::close(m_device);
    ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    ::close(m_stop);
}

void StallingMount::serve() {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
    for (;;) {
        pollfd waits[2] = {{m_device, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents)
            return;
        const ssize_t got = ::read(m_device, buffer.data(), buffer.size());
        if (got < ssize_t(sizeof(fuse_in_header))) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;
            return;
        }
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        const char* body = buffer.data() + sizeof in;
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            std::memcpy(&init, body, std::min(sizeof init, size_t(got) - sizeof in));
            kernelMinor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = kernelMinor;
            out.max_readahead = init.max_readahead;
            out.max_write = 4096;
            out.max_background = 16;
            out.congestion_threshold = 12;
            reply(m_device, in.unique, 0, &out, kernelMinor < 23 ? FUSE_COMPAT_22_INIT_OUT_SIZE : sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            if (in.nodeid != FUSE_ROOT_ID) {
                reply(m_device, in.unique, ENOENT);
                break;
            }
            fuse_attr_out out{};
            out.attr.ino = FUSE_ROOT_ID;
            out.attr.mode = S_IFDIR | 0755;
            out.attr.nlink = 2;
            out.attr.uid = ::getuid();
            out.attr.gid = ::getgid();
            out.attr.blksize = 4096;
            reply(m_device, in.unique, 0, &out, kernelMinor < 9 ? FUSE_COMPAT_ATTR_OUT_SIZE : sizeof out);
            break;
        }
        case FUSE_LOOKUP:
            // Never answered: the caller waits until the mount goes.
            ++m_stalled;
            break;
        case FUSE_INTERRUPT: {
            // A waiting thread got a signal (the process ends, say): its look-up fails, as a
            // network share's does for a process that is killed. Unanswered, the thread could
            // not end until the mount went.
            fuse_interrupt_in interrupt{};
            std::memcpy(&interrupt, body, std::min(sizeof interrupt, size_t(got) - sizeof in));
            reply(m_device, interrupt.unique, EINTR);
            --m_stalled;
            break;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
            break; // no answer is expected
        case FUSE_DESTROY:
            reply(m_device, in.unique, 0);
            return;
        default:
            reply(m_device, in.unique, ENOSYS);
            break;
        }
    }
}

} // namespace qvtest
