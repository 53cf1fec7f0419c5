/*
 * Mounts a FUSE file system whose requests a thread of this process answers or deliberately leaves
 * waiting, to imitate a network share that hangs. The constructor lists the served files, opens
 * the device, mounts it and starts serve(), which reads one request at a time and lets the stall
 * flags decide before answerFromServedFolder() or its own fallback replies. A request without a
 * reply keeps its caller blocked in the kernel. release() stops the thread first and then closes
 * the device, which frees those callers; ReleaseAfter calls it when a time limit runs out.
 */
#include "tests/support/StallingMount.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <linux/fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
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

// Takes a positive errno, or 0 for success, and negates it as the protocol wants: ENOENT (2) is
// sent as -2. Header and body go out in a single write because the device takes each write as one
// whole reply, whose `len` must match the bytes written. `unique` ties the reply to its request.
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

// The attributes of a served file (its node's number for an inode), or of the root folder.
fuse_attr attributes(uint64_t node, const struct stat& status) {
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0444;
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.size = node == FUSE_ROOT_ID ? 0 : uint64_t(status.st_size);
    // Rounded up to whole 512-byte blocks: 1000 bytes give 1511 / 512 = 2, and an empty file gives
    // 0.
    attr.blocks = (attr.size + 511) / 512;
    attr.mtime = uint64_t(status.st_mtim.tv_sec);
    attr.mtimensec = uint32_t(status.st_mtim.tv_nsec);
    attr.ctime = attr.mtime;
    attr.atime = attr.mtime;
    attr.uid = ::getuid();
    attr.gid = ::getgid();
    attr.blksize = 4096;
    return attr;
}

// Lists the requests that alter files or folders. FUSE_OPEN is not among them, so under
// AllButChanges a file still opens and it is the write after it that stalls.
bool isChange(uint32_t opcode) {
    switch (opcode) {
    case FUSE_SETATTR:
    case FUSE_MKNOD:
    case FUSE_MKDIR:
    case FUSE_UNLINK:
    case FUSE_RMDIR:
    case FUSE_RENAME:
    case FUSE_RENAME2:
    case FUSE_LINK:
    case FUSE_SYMLINK:
    case FUSE_CREATE:
    case FUSE_WRITE:
        return true;
    default:
        return false;
    }
}

} // namespace

// Returns true once a reply has been sent, an error included, and false for an opcode it does not
// handle, which serve() then answers itself.
bool StallingMount::answerFromServedFolder(int device, uint32_t opcode, uint64_t unique, uint64_t node,
                                           const char* body) {
    // Node 1 is the root, so the file at index i of m_names is node i + 2: the first name is node
    // 2.
    const auto pathOf = [this](uint64_t n) { return m_served + '/' + m_names.value(qsizetype(n) - 2); };
    // The test for n >= 2 comes first because n is unsigned: 1 - 2 would wrap round to a huge
    // number.
    const auto known = [this](uint64_t n) { return n >= 2 && n - 2 < uint64_t(m_names.size()); };
    struct stat status {};
    switch (opcode) {
    case FUSE_LOOKUP: {
        // The body of a look-up is the NUL-terminated name. Only the root has children, so a
        // look-up under another node finds nothing.
        const qsizetype index = node == FUSE_ROOT_ID ? m_names.indexOf(QByteArray(body)) : -1;
        if (index < 0 || ::stat(pathOf(uint64_t(index) + 2).constData(), &status) != 0) {
            reply(device, unique, ENOENT);
            return true;
        }
        // Nothing is kept by the kernel: once the share stalls, every look-up reaches it.
        fuse_entry_out out{};
        out.nodeid = uint64_t(index) + 2;
        out.generation = 1;
        out.attr = attributes(out.nodeid, status);
        // Kernels before minor version 9 know a shorter attribute structure and refuse an answer
        // of any other size.
        reply(device, unique, 0, &out, kernelMinor < 9 ? FUSE_COMPAT_ENTRY_OUT_SIZE : sizeof out);
        return true;
    }
    case FUSE_GETATTR: {
        // For the root `status` stays zeroed, and attributes() takes its mode and size from the
        // node number instead.
        if (node != FUSE_ROOT_ID && (!known(node) || ::stat(pathOf(node).constData(), &status) != 0)) {
            reply(device, unique, ENOENT);
            return true;
        }
        fuse_attr_out out{};
        out.attr = attributes(node, status);
        reply(device, unique, 0, &out, kernelMinor < 9 ? FUSE_COMPAT_ATTR_OUT_SIZE : sizeof out);
        return true;
    }
    case FUSE_OPENDIR:
    case FUSE_OPEN: {
        if (opcode == FUSE_OPEN && !known(node)) {
            reply(device, unique, ENOENT);
            return true;
        }
        fuse_open_out out{};
        // The handle is only a formality: reads go by the node number of the request, so nothing
        // has to be freed on release.
        out.fh = node;
        reply(device, unique, 0, &out, sizeof out);
        return true;
    }
    case FUSE_READDIR: {
        fuse_read_in read{};
        std::memcpy(&read, body, sizeof read);
        std::vector<char> entries;
        // Offset 0 is ".", 1 is "..", and from 2 on the offset equals the file's node number. With
        // two files the entries are 0 to 3, so a request at offset 4 gets an empty reply, which
        // tells the kernel the listing is over.
        for (uint64_t at = read.offset; at < uint64_t(m_names.size()) + 2; ++at) {
            const QByteArray name = at == 0 ? "." : at == 1 ? ".." : m_names.at(qsizetype(at) - 2);
            // Entries are padded to 8 bytes: a 5-letter name after the 24-byte header makes 29,
            // stored as 32. `namelen` keeps the true length, 5.
            const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + size_t(name.size()));
            // An entry is sent whole or not at all; the kernel asks again from the offset of the
            // last one it got.
            if (entries.size() + size > read.size)
                break;
            std::vector<char> entry(size, 0);
            fuse_dirent dirent{};
            dirent.ino = at < 2 ? FUSE_ROOT_ID : at;
            // The offset to resume from, hence that of the next entry and not of this one.
            dirent.off = at + 1;
            dirent.namelen = uint32_t(name.size());
            dirent.type = at < 2 ? DT_DIR : DT_REG;
            std::memcpy(entry.data(), &dirent, FUSE_NAME_OFFSET);
            std::memcpy(entry.data() + FUSE_NAME_OFFSET, name.constData(), size_t(name.size()));
            entries.insert(entries.end(), entry.begin(), entry.end());
        }
        reply(device, unique, 0, entries.data(), entries.size());
        ++m_listings;
        return true;
    }
    case FUSE_READ: {
        fuse_read_in read{};
        std::memcpy(&read, body, sizeof read);
        std::vector<char> data(read.size);
        // Opened afresh for each read. An unknown node or a failed open ends as EIO below, while a
        // read at the end of the file gives 0 bytes and so an empty, successful reply.
        const int fd = known(node) ? ::open(pathOf(node).constData(), O_RDONLY | O_CLOEXEC) : -1;
        const ssize_t got = fd < 0 ? -1 : ::pread(fd, data.data(), data.size(), off_t(read.offset));
        if (fd >= 0)
            ::close(fd);
        if (got < 0)
            reply(device, unique, EIO);
        else
            reply(device, unique, 0, data.data(), size_t(got));
        return true;
    }
    default:
        return false;
    }
}

StallingMount::StallingMount(const QString& folder, const QString& servedFolder, Answering from)
    : m_folder(QDir::cleanPath(folder)) {
    if (from == Answering::AttributesOnly || from == Answering::AttributesWithFailingOpens)
        stallAllButAttributes();
    m_contentsStall = from == Answering::AllButContents;
    m_changesStall = from == Answering::AllButChanges;
    m_failingOpens = from == Answering::AttributesWithFailingOpens;
    if (!servedFolder.isEmpty()) {
        m_served = QFile::encodeName(QDir::cleanPath(servedFolder));
        // The list is taken once, since an index in it is a node number: files added later stay
        // invisible, and one removed later fails its stat with ENOENT.
        for (const QString& name : QDir(servedFolder).entryList(QDir::Files, QDir::Name))
            m_names << QFile::encodeName(name);
    }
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
    // Started last, when the flags, names and descriptors it reads are all set. On the failure
    // paths above m_mounted stays false, and release() then does nothing.
    m_server = std::thread([this] { serve(); });
}

StallingMount::~StallingMount() {
    release();
}

void StallingMount::release() {
    // The exchange lets one caller through, so the thread is joined and the descriptors are closed
    // only once.
    if (!m_mounted || m_released.exchange(true))
        return;
    const uint64_t one = 1;
    (void)!::write(m_stop, &one, sizeof one);
    // Joined before the device is closed, so that serve() cannot poll or read a descriptor that is
    // gone.
    m_server.join();
    // Closing the device ends the connection: every waiting look-up fails at once.
    ::close(m_device);
    ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    ::close(m_stop);
}

void StallingMount::serve() {
    // Each read has to have room for a whole request, and the kernel refuses a buffer below its
    // minimum.
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
    for (;;) {
        pollfd waits[2] = {{m_device, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the device, so a stop wins over requests still queued.
        if (waits[1].revents)
            return;
        const ssize_t got = ::read(m_device, buffer.data(), buffer.size());
        if (got < ssize_t(sizeof(fuse_in_header))) {
            // ENOENT means the request was withdrawn before it could be read; the next one may be
            // fine. Other errors, such as ENODEV after an unmount, end the thread.
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;
            return;
        }
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        const char* body = buffer.data() + sizeof in;
        // Decides whether a request may be answered at all. Closing files is answered even during
        // a stall, and the protocol's own messages skip the stall checks: without a reply to
        // FUSE_INIT the kernel would send nothing else.
        switch (in.opcode) {
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
            reply(m_device, in.unique, 0);
            continue;
        case FUSE_INIT:
        case FUSE_INTERRUPT:
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_DESTROY:
            break;
        default:
            // Tested before the stalls, so an open fails at once with EIO even while other
            // requests hang.
            if (m_failingOpens && in.opcode == FUSE_OPEN) {
                reply(m_device, in.unique, EIO);
                continue;
            }
            if (m_contentsStall && (in.opcode == FUSE_OPEN || in.opcode == FUSE_READ)) {
                ++m_stalled; // never answered
                continue;
            }
            if (m_changesStall && isChange(in.opcode)) {
                ++m_stalled; // never answered
                continue;
            }
            if (m_stalling && !(m_attributesOnly && (in.opcode == FUSE_GETATTR || in.opcode == FUSE_LOOKUP))) {
                ++m_stalled; // never answered
                continue;
            }
            if (!m_served.isEmpty() && answerFromServedFolder(m_device, in.opcode, in.unique, in.nodeid, body))
                continue;
        }
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            // Older kernels send a shorter structure; the fields they leave out stay 0.
            std::memcpy(&init, body, std::min(sizeof init, size_t(got) - sizeof in));
            // Both sides use the lower version: a kernel at minor 36 with headers at 39 gives 36.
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
            // Reached when no folder is served, so the root is the only node there is.
            if (in.nodeid != FUSE_ROOT_ID) {
                reply(m_device, in.unique, ENOENT);
                break;
            }
            fuse_attr_out out{};
            out.attr = attributes(FUSE_ROOT_ID, {});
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
            // The reply goes to the request that was interrupted, not to the interrupt itself,
            // which expects none. That request no longer waits, so it leaves the count.
            reply(m_device, interrupt.unique, EINTR);
            if (m_stalled > 0)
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
            // Tells the kernel the operation is not supported. For some, such as FUSE_ACCESS and
            // FUSE_FLUSH, it takes that as success and stops asking.
            reply(m_device, in.unique, ENOSYS);
            break;
        }
    }
}

// The thread may run before the constructor ends, so the mutex, condition and flag must be
// constructed before m_watch. The mount has to outlive the thread, which holds a reference to it.
// With a limit of 5000 ms, a stop() after 200 ms ends the wait with m_done true, and the mount is
// left alone.
ReleaseAfter::ReleaseAfter(StallingMount& mount, std::chrono::milliseconds limit)
    : m_watch([this, &mount, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_ended.wait_for(lock, limit, [this] { return m_done; }))
              mount.release();
      }) {}

void ReleaseAfter::stop() {
    {
        // Set under the mutex, so the watch cannot test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_ended.notify_all();
    // A second stop() finds the thread already joined and skips this.
    if (m_watch.joinable())
        m_watch.join();
}

} // namespace qvtest
