#include "browse/QVActionFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace QVActionFiles {
namespace {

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

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

bool lstatPath(const QString& path, struct stat* info) {
    return ::lstat(encoded(path).constData(), info) == 0;
}

QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

QString folderOf(const QUrl& url) {
    return QFileInfo(url.toLocalFile()).path();
}

// The item's URLs of one folder go whole with it when nothing else of value is there.
bool folderHoldsOnly(const QString& folder, const QSet<QString>& itemNames) {
    QDir dir(folder);
    if (!dir.exists())
        return false;
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // More than five others (or a folder that cannot be read) is never taken.
    if (entries.size() - qsizetype(itemNames.size()) > 5 || entries.size() < itemNames.size())
        return false;
    for (const QString& entry : entries) {
        if (!itemNames.contains(entry) && !isJunkFileName(entry))
            return false;
    }
    return true;
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
    return (type == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : errno;
}

} // namespace

bool isJunkFileName(const QString& fileName) {
    const QFileInfo info(fileName);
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

bool isKeptFolder(const QString& folder, const QStringList& kept) {
    struct stat info {};
    if (!lstatPath(folder, &info) || S_ISLNK(info.st_mode))
        return true;
    const QString resolved = canonical(folder);
    if (QStorageInfo(resolved).rootPath() == resolved)
        return true;
    for (const QString& path : kept) {
        if (!path.isEmpty() && canonical(path) == resolved)
            return true;
    }
    return false;
}

QList<QUrl> urlsForDeleting(const QList<QUrl>& itemURLs, const QStringList& kept) {
    QHash<QString, QSet<QString>> namesByFolder;
    QStringList folders;
    for (const QUrl& url : itemURLs) {
        if (!url.isLocalFile())
            continue;
        const QString folder = folderOf(url);
        if (!namesByFolder.contains(folder))
            folders.append(folder);
        namesByFolder[folder].insert(QFileInfo(url.toLocalFile()).fileName());
    }
    QList<QUrl> result = itemURLs;
    for (const QString& folder : std::as_const(folders)) {
        if (!folderHoldsOnly(folder, namesByFolder.value(folder)) || isKeptFolder(folder, kept))
            continue;
        result.removeIf([&](const QUrl& url) { return url.isLocalFile() && folderOf(url) == folder; });
        result.append(QUrl::fromLocalFile(folder));
    }
    return result;
}

bool canTrashFileAtURL(const QUrl& url) {
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    struct stat file {};
    if (!lstatPath(path, &file))
        return false;
    // The home trash lives under the data folder, made on first use: its nearest
    // existing folder tells its file system.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    for (const QString& candidate : {dataHome + u"/Trash"_s, dataHome, QDir::homePath()}) {
        struct stat home {};
        if (::stat(encoded(candidate).constData(), &home) == 0) {
            if (home.st_dev == file.st_dev)
                return true;
            break;
        }
    }
    const QString top = QStorageInfo(QFileInfo(path).absolutePath()).rootPath();
    if (top.isEmpty())
        return false;
    const QString uid = QString::number(::getuid());
    struct stat shared {};
    const QString sharedTrash = top + u"/.Trash"_s;
    if (lstatPath(sharedTrash, &shared) && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        struct stat own {};
        if (lstatPath(sharedTrash + u'/' + uid, &own) ? S_ISDIR(own.st_mode)
                                                      : ::access(encoded(sharedTrash).constData(), W_OK) == 0)
            return true;
    }
    struct stat own {};
    const QString ownTrash = top + u"/.Trash-"_s + uid;
    if (lstatPath(ownTrash, &own))
        return S_ISDIR(own.st_mode) && own.st_uid == ::getuid();
    return ::access(encoded(top).constData(), W_OK) == 0;
}

QString removePath(const QString& path) {
    struct stat info {};
    if (!lstatPath(path, &info))
        return QString::fromLocal8Bit(std::strerror(errno));
    const int failed = S_ISDIR(info.st_mode)
                           ? ::nftw(encoded(path).constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS)
                           : (::unlink(encoded(path).constData()) == 0 ? 0 : errno);
    return failed == 0 ? QString() : QString::fromLocal8Bit(std::strerror(failed > 0 ? failed : errno));
}

QString trashPath(const QString& path) {
    QFile file(path);
    return file.moveToTrash() ? QString() : (file.errorString().isEmpty() ? u"cannot move to the trash"_s
                                                                          : file.errorString());
}

} // namespace QVActionFiles
