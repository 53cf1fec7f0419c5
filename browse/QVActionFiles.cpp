/*
 * Works out which URLs go when an item is deleted, and removes or trashes paths. urlsForDeleting
 * groups the item's local files by folder, then puts the folder's own URL in their place when the
 * names left over are few and all junk and isKeptFolder does not hold it back. A folder that
 * cannot be read or examined stays, and its files are listed one by one. Nothing is cached: each
 * call reads the disk afresh.
 */
#include "browse/QVActionFiles.h"

#include "browse/QVTrash.h"
#include "platform/foundation/FileURL.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
namespace FileURL = platform::FileURL;

namespace QVActionFiles {
namespace {

// Name compares the whole file name, case included. BaseName and Extension compare lower-cased
// parts, so their texts in the table must be lower case to match at all.
enum class Match { Name, BaseName, Extension };

// What deletion never counts as content: system litter, a release group's sample
// and notice files, a torrent site's notice file and release information.
const struct {
    Match match;
    QLatin1StringView text;
} JunkNames[] = {
    {Match::Name, ".DS_Store"_L1},
    {Match::Name, "QuenvoGroup-Sample.mp4"_L1},
    {Match::Name, "QuenvoGroup-Sample.srt"_L1},
    {Match::Name, "Downloaded from TorrentSite.txt"_L1},
    {Match::BaseName, "sample"_L1},
    {Match::BaseName, "quenvogroup release group"_L1},
    {Match::Extension, "nfo"_L1},
};

// "/a/b.mkv" gives "/a"; "/b.mkv" and a path without any slash both give "/", never an empty path.
QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// The path with links, "." and ".." resolved; the path as given when it cannot be.
QByteArray canonical(const QByteArray& path) {
    // With a null buffer realpath allocates the result itself, so it is copied and then given back
    // through free.
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return path;
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

bool isMountPoint(const QByteArray& folder) {
    struct stat here {}, above {};
    if (::stat(folder.constData(), &here) != 0 || ::stat((folder + "/..").constData(), &above) != 0)
        return true; // not to be taken whole
    // A device other than the parent's means something is mounted here; the same inode on the same
    // device is the root, whose ".." is itself.
    return here.st_dev != above.st_dev || here.st_ino == above.st_ino;
}

// The entries of `folder` but "." and ".."; nothing when it cannot be read.
std::optional<QList<QByteArray>> entriesOf(const QByteArray& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
    if (!dir)
        return std::nullopt;
    QList<QByteArray> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            entries.append(name);
    }
    return entries;
}

// The item's files of one folder go whole with it when nothing else of value is there.
bool folderHoldsOnly(const QByteArray& folder, const QSet<QByteArray>& itemNames) {
    // With 2 item names, 7 entries leave 5 others and go on to the name check, while 8 leave 6 and
    // fail. Fewer entries than item names means one of the item's files is missing.
    const auto entries = entriesOf(folder);
    // More than five others (or a folder that cannot be read) is never taken.
    if (!entries || entries->size() - qsizetype(itemNames.size()) > 5 || entries->size() < itemNames.size())
        return false;
    for (const QByteArray& entry : *entries) {
        if (!itemNames.contains(entry) && !isJunkFileName(FileURL::displayText(entry)))
            return false;
    }
    return true;
}

// nftw stops at the first non-zero return and hands it back, so errno itself is the result. FTW_DP
// marks a folder whose entries were visited before it.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
    return (type == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : errno;
}

} // namespace

bool isJunkFileName(const QString& fileName) {
    const QFileInfo info(fileName);
    // The base name runs to the last dot: "Sample.mkv" gives "sample" and matches, "sample.en.srt"
    // gives "sample.en" and does not.
    const QString baseName = info.completeBaseName().toLower();
    const QString extension = info.suffix().toLower();
    for (const auto& junk : JunkNames) {
        switch (junk.match) {
        case Match::Name:
            if (fileName == junk.text)
                return true;
            break;
        case Match::BaseName:
            if (baseName == junk.text)
                return true;
            break;
        case Match::Extension:
            if (extension == junk.text)
                return true;
            break;
        }
    }
    return false;
}

QStringList keptFolders(const QStringList& videoFolders) {
    QStringList kept{QDir::homePath(), QDir::rootPath()};
    for (auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                          QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
                          QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation,
                          QStandardPaths::PublicShareLocation, QStandardPaths::TemplatesLocation})
        kept += QStandardPaths::standardLocations(location);
    kept += videoFolders;
    return kept;
}

bool isKeptFolder(const QByteArray& folder, const QStringList& kept) {
    struct stat info {};
    // lstat sees the link itself, so this must come before canonical, which would resolve it away.
    if (::lstat(folder.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return true;
    const QByteArray resolved = canonical(folder);
    if (isMountPoint(resolved))
        return true;
    for (const QString& path : kept) {
        if (!path.isEmpty() && canonical(QFile::encodeName(path)) == resolved)
            return true;
    }
    return false;
}

QList<QUrl> urlsForDeleting(const QList<QUrl>& itemURLs, const QStringList& kept) {
    // The sets drop repeated URLs, which would upset the count in folderHoldsOnly; the list keeps
    // the folders in first-seen order, which a hash does not.
    QHash<QByteArray, QSet<QByteArray>> namesByFolder;
    QList<QByteArray> folders;
    for (const QUrl& url : itemURLs) {
        if (!url.isLocalFile())
            continue;
        const QByteArray path = FileURL::pathOf(url);
        const QByteArray folder = folderOf(path);
        if (!namesByFolder.contains(folder))
            folders.append(folder);
        namesByFolder[folder].insert(nameOf(path));
    }
    QList<QUrl> result = itemURLs;
    for (const QByteArray& folder : std::as_const(folders)) {
        if (!folderHoldsOnly(folder, namesByFolder.value(folder)) || isKeptFolder(folder, kept))
            continue;
        // With a.mkv and a.srt beside a.nfo in /v/Film, both file URLs leave and the one for
        // /v/Film is added at the end.
        result.removeIf([&](const QUrl& url) { return url.isLocalFile() && folderOf(FileURL::pathOf(url)) == folder; });
        result.append(FileURL::withPath(folder));
    }
    return result;
}

bool canTrashFileAtURL(const QUrl& url) {
    return url.isLocalFile() && QVTrash::canTrash(FileURL::pathOf(url));
}

QString removePath(const QByteArray& path) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // FTW_DEPTH visits entries before their folder, as rmdir needs it empty, and FTW_PHYS reports
    // links instead of following them. At most 32 directories are held open.
    const int failed = S_ISDIR(info.st_mode) ? ::nftw(path.constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS)
                                             : (::unlink(path.constData()) == 0 ? 0 : errno);
    // A positive value is the errno from removeEntry; -1 means nftw itself failed and left the
    // reason in errno.
    return failed == 0 ? QString() : QString::fromLocal8Bit(std::strerror(failed > 0 ? failed : errno));
}

QString trashPath(const QByteArray& path) {
    return QVTrash::moveToTrash(path);
}

} // namespace QVActionFiles
