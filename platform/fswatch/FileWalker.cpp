#include "platform/fswatch/FileWalker.h"

#include <cerrno>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

struct LinuxDirent64 {
    quint64 d_ino;
    qint64 d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

constexpr std::size_t BufferSize = 64 * 1024;

// A folder descriptor shared by the children still to be opened from it.
struct Folder {
    explicit Folder(int descriptor) : fd(descriptor) {}
    ~Folder() {
        if (fd >= 0)
            ::close(fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd;
};

struct Pending {
    std::shared_ptr<Folder> parent; // null for the root
    QByteArray name;                // relative to the parent; the whole path for the root
    QByteArray path;
};

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class Walk {
public:
    Walk(const ExtensionFilter& filter, const FileWalker::Callbacks& callbacks)
        : m_filter(filter), m_callbacks(callbacks), m_buffer(BufferSize) {}

    bool run(QByteArray root) {
        while (root.size() > 1 && root.endsWith('/'))
            root.chop(1);
        struct stat status {};
        const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        m_device = status.st_dev;
        list(std::make_shared<Folder>(fd), root);
        while (!m_stack.empty()) {
            Pending next = std::move(m_stack.back());
            m_stack.pop_back();
            // Another file system's folder is told by its device before it is opened:
            // even a brief open of a mount point would make its unmount fail as busy.
            if (::fstatat(next.parent->fd, next.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(status.st_mode) || status.st_dev != m_device)
                continue; // gone, a link or another file system
            const int child = ::openat(next.parent->fd, next.name.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            next.parent.reset();
            if (child < 0)
                continue; // gone or unreadable: nothing to list
            list(std::make_shared<Folder>(child), next.path);
        }
        return true;
    }

private:
    void list(const std::shared_ptr<Folder>& folder, const QByteArray& path) {
        if (m_callbacks.willListFolder && !m_callbacks.willListFolder(path, folder->fd))
            return;
        const QByteArray prefix = path.endsWith('/') ? path : path + '/';
        for (;;) {
            const long read = ::syscall(SYS_getdents64, folder->fd, m_buffer.data(), m_buffer.size());
            if (read <= 0)
                return; // the end, or a folder that vanished meanwhile
            for (long offset = 0; offset < read;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(m_buffer.data() + offset);
                offset += entry->d_reclen;
                if (!isDotOrDotDot(entry->d_name))
                    visit(folder, prefix, entry->d_name, entry->d_type);
            }
        }
    }

    // `prefix` is the folder's path with a trailing "/".
    void visit(const std::shared_ptr<Folder>& folder, const QByteArray& prefix, const char* name, unsigned char type) {
        const std::size_t length = std::strlen(name);
        struct stat status {};
        if (type == DT_UNKNOWN) {
            if (::fstatat(folder->fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            const QByteArray childName(name, qsizetype(length));
            m_stack.push_back({folder, childName, prefix + childName});
            return;
        }
        if (type != DT_REG || !m_filter.matches(std::string_view(name, length)))
            return;
        if (::fstatat(folder->fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            return;
        if (m_callbacks.foundFile)
            m_callbacks.foundFile(prefix + QByteArray(name, qsizetype(length)), qint64(status.st_size));
    }

    const ExtensionFilter& m_filter;
    const FileWalker::Callbacks& m_callbacks;
    std::vector<char> m_buffer;
    std::vector<Pending> m_stack;
    dev_t m_device = 0;
};

} // namespace

bool FileWalker::walk(const QByteArray& root, const ExtensionFilter& filter, const Callbacks& callbacks) {
    Walk walk(filter, callbacks);
    return walk.run(root);
}

} // namespace platform
