/*
 * Builds the store's paths from one root and carries out the file work on them. Reports change
 * state by a rename into another folder, so the target has to exist first; the prepare functions
 * make "active", "processing" and "prepared". Bulk moves and removals take a listing first and
 * then act on each path, which is why dot-named files stay out of their reach. New files are
 * written beside their final place and renamed when complete.
 */
#include "crashsdk/reports/FLTFileManager.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/reports/FLTInternalReport.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString join(const QString& directory, const QString& name) {
    return directory + u'/' + name;
}

QString errorText(const std::error_code& error) {
    return QString::fromStdString(error.message());
}

} // namespace

FLTFileManager::FLTFileManager()
    : FLTFileManager(defaultRootPath()) {}

FLTFileManager::FLTFileManager(QString rootPath)
    : rootPath_(std::move(rootPath)) {}

QString FLTFileManager::defaultRootPath() {
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return join(join(caches, u"com.faultline.data"_s), KELApplicationGetEscapedBundleIdentifier());
}

QString FLTFileManager::structurePath() const {
    return join(rootPath_, u"v3"_s);
}

QString FLTFileManager::activePath() const {
    return join(structurePath(), u"active"_s);
}

QString FLTFileManager::pendingPath() const {
    return join(structurePath(), u"pending"_s);
}

QString FLTFileManager::processingPath() const {
    return join(structurePath(), u"processing"_s);
}

QString FLTFileManager::preparedPath() const {
    return join(structurePath(), u"prepared"_s);
}

namespace {

// mkdir -p with the fewest system calls when most of the path is there: the folder itself
// first, its parents only when it has none.
bool makeDirectories(const QByteArray& path, mode_t mode) {
    if (::mkdir(path.constData(), mode) == 0)
        return true;
    if (errno == ENOENT) {
        // With only "/a" present, making "/a/b/c" fails with ENOENT, the recursion makes "/a/b",
        // and "/a/b/c" is tried again. EEXIST is accepted on that retry because someone else may
        // have made the folder meanwhile. Parents get 0777 less the umask; a path without a
        // further parent ends the recursion.
        const qsizetype slash = path.lastIndexOf('/');
        if (slash > 0 && makeDirectories(path.left(slash), 0777))
            return ::mkdir(path.constData(), mode) == 0 || errno == EEXIST;
        return false;
    }
    struct stat status {};
    // EEXIST is also reported for a plain file of that name, so stat has to confirm a directory.
    // It follows links, so a link to a directory counts.
    return errno == EEXIST && ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

bool FLTFileManager::createDirectoryAtPath(const QString& path) {
    // Start-up makes its folders on the main thread: one system call for a folder that is
    // there (and a stat), two for a new one (made, then given 0755 whatever the umask).
    const QByteArray local = QFile::encodeName(path);
    if (::mkdir(local.constData(), 0755) != 0) {
        // Saved at once, because stat may overwrite errno. A folder that already exists is
        // accepted with the permissions it has.
        const int error = errno;
        struct stat status {};
        if (error == EEXIST && ::stat(local.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            return true;
        if (error != ENOENT || !makeDirectories(local, 0755)) {
            KELLog::log(u"[FileManager] Unable to create directory %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
    }
    // With a umask of 077, mkdir's 0755 would have come out as 0700.
    if (::chmod(local.constData(), 0755) != 0) {
        KELLog::log(u"[FileManager] Unable to create directory %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

bool FLTFileManager::removeItemAtPath(const QString& path) {
    std::error_code error;
    // Removes a directory with everything in it. A path that does not exist is no error, so
    // removing twice succeeds.
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), error);
    if (error) {
        KELLog::log(u"[FileManager] Failed to remove file '%1' : %2"_s.arg(path, errorText(error)));
        return false;
    }
    return true;
}

bool FLTFileManager::moveItemAtPath(const QString& path, const QString& directory) {
    if (path.isEmpty() || directory.isEmpty()) {
        KELLog::log(u"[FileManager] Failed to move file, inputs invalid"_s);
        return false;
    }
    // The item keeps its last path component. Renaming works only within one file system, and a
    // directory cannot replace one that has contents.
    const QString target = join(directory, QFileInfo(path).fileName());
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        KELLog::log(u"[FileManager] Failed to move file: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

QString FLTFileManager::temporaryPathFor(const QString& path) {
    const QFileInfo info(path);
    // "prepared/x.bin" becomes "prepared/.x.bin". Staying in the same folder keeps the final
    // rename within one file system.
    return join(info.path(), u'.' + info.fileName());
}

bool FLTFileManager::writeAtomically(const QString& path, const std::function<bool(const QString& temporaryPath)>& write) {
    const QString temporary = temporaryPathFor(path);
    const QByteArray local = QFile::encodeName(temporary);
    // The rename runs only after a successful write and replaces an older file of that name in one
    // step. If either fails, the temporary file is removed and the older file stays as it was.
    if (write(temporary) && ::rename(local.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    ::unlink(local.constData());
    return false;
}

void FLTFileManager::enumerateFilesInDirectory(
    const QString& directory, const std::function<void(const QString& path, const QString& extension)>& block) const {
    // The names are collected before the block first runs, so the block may move or remove the
    // entries it is given. Their order is unspecified.
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                        QDir::Unsorted);
    for (const QString& name : names) {
        if (name.startsWith(u'.'))
            continue;
        // The extension is what follows the last dot, without the dot: "a.tar.gz" gives "gz", and
        // a name without a dot gives an empty string.
        block(join(directory, name), QFileInfo(name).suffix());
    }
}

QStringList FLTFileManager::contentsOfDirectory(const QString& directory) const {
    QStringList paths;
    enumerateFilesInDirectory(directory, [&](const QString& path, const QString&) { paths.append(path); });
    return paths;
}

bool FLTFileManager::removeContentsOfDirectoryAtPath(const QString& directory) {
    // The removal stands left of the && below, so a failure is remembered but the remaining items
    // are still tried.
    bool all = true;
    for (const QString& path : contentsOfDirectory(directory))
        all = removeItemAtPath(path) && all;
    return all;
}

bool FLTFileManager::moveItemsFromDirectory(const QString& source, const QString& target) {
    // Stops at the first failure; items moved before it stay in the target, so a false answer can
    // mean a partial move.
    for (const QString& path : contentsOfDirectory(source)) {
        if (!moveItemAtPath(path, target))
            return false;
    }
    return true;
}

std::optional<qint64> FLTFileManager::fileSizeAtPath(const QString& path) const {
    // For a directory this is the size of the directory entry itself, not of the files in it.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        KELLog::log(u"[Client] Unable to read file size: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    return qint64(status.st_size);
}

bool FLTFileManager::prepareForNewLaunch() {
    return prepareActivePath() && prepareProcessingPaths();
}

bool FLTFileManager::prepareActivePath() {
    return createDirectoryAtPath(activePath());
}

bool FLTFileManager::prepareProcessingPaths() {
    return createDirectoryAtPath(processingPath()) && createDirectoryAtPath(preparedPath());
}

std::optional<QString> FLTFileManager::setupNewPathForExecutionIdentifier(const QString& identifier) {
    const QString path = join(activePath(), identifier);
    // A folder that is already there is accepted and keeps its contents.
    if (!createDirectoryAtPath(path))
        return std::nullopt;
    return path;
}

void FLTFileManager::removeLegacyDirectories() {
    // The presence of "sendable" marks the old layout. The whole root goes then, "v3" included, so
    // this has to run before this launch's folders are made.
    if (!QFileInfo::exists(join(rootPath_, u"sendable"_s)))
        return;
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(rootPath_.toStdString()), error);
    if (error)
        KELLog::log(u"[Faultline:FileManager] Unable to remove legacy directory structure %1"_s.arg(errorText(error)));
    KELLog::log(u"[Faultline:FileManager] Removed legacy structure at %1"_s.arg(rootPath_));
}

bool FLTFileManager::removeContentsOfAllPaths() {
    // Each folder is emptied even when an earlier one failed. "active" is among them, so the
    // current run's files go too.
    bool all = removeContentsOfProcessingPath();
    all = removeContentsOfPendingPath() && all;
    all = removeContentsOfDirectoryAtPath(preparedPath()) && all;
    all = removeContentsOfDirectoryAtPath(activePath()) && all;
    return all;
}

// Lists the folder itself, since the shared listing leaves out exactly these names. It must not
// run while a package is being written, whose temporary file would be deleted. Only files are
// considered, not directories.
void FLTFileManager::removeUnfinishedPackages() {
    const QStringList names = QDir(preparedPath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (name.startsWith(u'.'))
            QFile::remove(join(preparedPath(), name));
    }
}

void FLTFileManager::enumerateReportsInProcessingDirectoryUsingBlock(
    const std::function<void(const std::shared_ptr<FLTInternalReport>&, const QString& path)>& block) const {
    // The report is null when a folder has neither an identifier nor a readable crash record; the
    // path still tells the block which folder it was. As the listing is complete beforehand, the
    // block may move the folder away.
    for (const QString& path : processingPathContents())
        block(FLTInternalReport::reportWithPath(path), path);
}
