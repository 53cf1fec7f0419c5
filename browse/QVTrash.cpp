#include "browse/QVTrash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace QVTrash {
namespace {

// A trash folder, and the top folder its entries' paths are written against (empty for
// the home trash, whose paths are absolute).
struct Bin {
    QByteArray folder;
    QByteArray top;
};

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray lastComponent(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// `path` with its folder resolved (links, "." and ".."), its last component kept: a link
// goes to the trash as the link.
QByteArray withResolvedFolder(const QByteArray& path) {
    char* resolved = ::realpath(parentOf(path).constData(), nullptr);
    if (!resolved)
        return {};
    QByteArray folder(resolved);
    std::free(resolved);
    return (folder == "/" ? QByteArray() : folder) + '/' + lastComponent(path);
}

// The highest folder above `path` on its file system: its mount's top folder.
QByteArray topFolderOf(const QByteArray& path) {
    QByteArray folder = parentOf(path);
    struct stat here {};
    if (::stat(folder.constData(), &here) != 0)
        return {};
    while (folder != "/") {
        const QByteArray parent = parentOf(folder);
        struct stat above {};
        if (::stat(parent.constData(), &above) != 0 || above.st_dev != here.st_dev)
            break;
        folder = parent;
    }
    return folder;
}

QByteArray homeTrash() {
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) + "/Trash";
}

// The home trash's file system: it is made on first use, so its nearest existing folder
// tells.
std::optional<dev_t> homeTrashDevice() {
    const QByteArray trash = homeTrash();
    for (const QByteArray& candidate : {trash, parentOf(trash), QFile::encodeName(QDir::homePath())}) {
        struct stat info {};
        if (::stat(candidate.constData(), &info) == 0)
            return info.st_dev;
    }
    return std::nullopt;
}

bool isOwnFolder(const QByteArray& path, bool* exists) {
    struct stat info {};
    *exists = ::lstat(path.constData(), &info) == 0;
    return *exists && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// The trash that takes `path` (resolved), made when `make` says so.
std::optional<Bin> binFor(const QByteArray& path, bool make) {
    struct stat file {};
    if (path.isEmpty() || ::lstat(path.constData(), &file) != 0)
        return std::nullopt;
    if (homeTrashDevice() == file.st_dev)
        return Bin{homeTrash(), {}};
    const QByteArray top = topFolderOf(path);
    if (top.isEmpty())
        return std::nullopt;
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray shared = base + "/.Trash";
    struct stat sharedInfo {};
    bool exists = false;
    if (::lstat(shared.constData(), &sharedInfo) == 0 && S_ISDIR(sharedInfo.st_mode) && (sharedInfo.st_mode & S_ISVTX)) {
        const QByteArray own = shared + '/' + uid;
        if (isOwnFolder(own, &exists))
            return Bin{own, top};
        if (!exists && (make ? ::mkdir(own.constData(), 0700) == 0 : ::access(shared.constData(), W_OK) == 0))
            return Bin{own, top};
    }
    const QByteArray own = base + "/.Trash-" + uid;
    if (isOwnFolder(own, &exists))
        return Bin{own, top};
    if (!exists && (make ? ::mkdir(own.constData(), 0700) == 0 : ::access(base.isEmpty() ? "/" : base.constData(), W_OK) == 0))
        return Bin{own, top};
    return std::nullopt;
}

// Makes `path` and the folders above it that are missing, for the user alone.
bool makeFolders(const QByteArray& path) {
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray folder = slash < 0 ? path : path.left(slash);
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            return true;
    }
}

QByteArray trashInfo(const QByteArray& path, const Bin& bin) {
    // Against the top folder where there is one: the volume may be mounted elsewhere later.
    const QByteArray written = bin.top.isEmpty() ? path : path.mid(bin.top == "/" ? 1 : bin.top.size() + 1);
    return "[Trash Info]\nPath=" + written.toPercentEncoding("/") + "\nDeletionDate=" +
           QDateTime::currentDateTime().toString(u"yyyy-MM-dd'T'HH:mm:ss"_s).toLatin1() + '\n';
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

bool canTrash(const QByteArray& path) {
    return binFor(withResolvedFolder(path), false).has_value();
}

QString moveToTrash(const QByteArray& given) {
    const QByteArray path = withResolvedFolder(given);
    struct stat file {};
    if (path.isEmpty() || ::lstat(path.constData(), &file) != 0)
        return errorText(errno);
    const auto bin = binFor(path, true);
    if (!bin)
        return u"There is no trash on the volume of this file."_s;
    const QByteArray files = bin->folder + "/files", info = bin->folder + "/info";
    if (!makeFolders(files) || !makeFolders(info))
        return errorText(errno);
    const QByteArray name = lastComponent(path);
    // The information file is made first and exclusively: it reserves the name.
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QByteArray entry = attempt == 1 ? name : name + '.' + QByteArray::number(attempt);
        const QByteArray infoPath = info + '/' + entry + ".trashinfo";
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errorText(errno);
        }
        struct stat taken {};
        if (::lstat((files + '/' + entry).constData(), &taken) == 0) {
            ::close(fd);
            ::unlink(infoPath.constData());
            continue;
        }
        const bool written = writeAll(fd, trashInfo(path, *bin));
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            ::unlink(infoPath.constData());
            return errorText(writeError);
        }
        if (::rename(path.constData(), (files + '/' + entry).constData()) != 0) {
            const int error = errno;
            ::unlink(infoPath.constData());
            return errorText(error);
        }
        return {};
    }
    return errorText(EEXIST);
}

} // namespace QVTrash
