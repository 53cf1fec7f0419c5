#pragma once
// The report store's tree under the caches folder ("com.faultline.data"/<escaped bundle
// identifier>) and the file operations that move report directories from state to state:
// "v3"/"active" (runs not looked at yet, this run's directory among them), "processing"
// (being symbolicated and packaged), "prepared" (packages waiting for upload).
//
// Names that begin with "." are never listed, moved or removed by the enumerating
// operations: a package is written under such a name until it is complete.
//
// Holds no lock; its operations run on the caller's thread (the work queue, or the main
// thread at start-up). Failures are logged and answered as false or nothing.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class FLTInternalReport;

class FLTFileManager {
public:
    // The root under the user's caches folder; touches no file.
    FLTFileManager();
    explicit FLTFileManager(QString rootPath);

    [[nodiscard]] static QString defaultRootPath();
    [[nodiscard]] const QString& rootPath() const { return rootPath_; }
    [[nodiscard]] QString structurePath() const;
    [[nodiscard]] QString activePath() const;
    [[nodiscard]] QString pendingPath() const;
    [[nodiscard]] QString processingPath() const;
    [[nodiscard]] QString preparedPath() const;

    bool createDirectoryAtPath(const QString& path);
    bool removeItemAtPath(const QString& path);
    bool moveItemAtPath(const QString& path, const QString& directory);
    // Lists the directory (nothing on error), skipping names that begin with "."; the block
    // gets each full path and its extension.
    void enumerateFilesInDirectory(const QString& directory,
                                   const std::function<void(const QString& path, const QString& extension)>& block) const;
    [[nodiscard]] QStringList contentsOfDirectory(const QString& directory) const;
    [[nodiscard]] QStringList activePathContents() const { return contentsOfDirectory(activePath()); }
    [[nodiscard]] QStringList processingPathContents() const { return contentsOfDirectory(processingPath()); }
    [[nodiscard]] QStringList preparedPathContents() const { return contentsOfDirectory(preparedPath()); }
    bool removeContentsOfDirectoryAtPath(const QString& directory);
    bool moveItemsFromDirectory(const QString& source, const QString& target);
    [[nodiscard]] std::optional<qint64> fileSizeAtPath(const QString& path) const;
    // Every file a report's processing and packaging makes goes through here, so that a
    // full disk or a kill leaves either the whole file or none: `write` fills the
    // temporary path beside `path` ("." and its name, skipped by the listings above) and
    // answers whether every byte went in; only then does the file take its name.
    [[nodiscard]] static QString temporaryPathFor(const QString& path);
    static bool writeAtomically(const QString& path, const std::function<bool(const QString& temporaryPath)>& write);

    // The state folders: "active", "processing" and "prepared" (both parts below).
    bool prepareForNewLaunch();
    // "active", where this run's report goes.
    bool prepareActivePath();
    // "processing" and "prepared", which only earlier reports use.
    bool prepareProcessingPaths();
    [[nodiscard]] std::optional<QString> setupNewPathForExecutionIdentifier(const QString& identifier);
    void removeLegacyDirectories();
    bool removeContentsOfProcessingPath() { return removeContentsOfDirectoryAtPath(processingPath()); }
    bool removeContentsOfPendingPath() { return removeContentsOfDirectoryAtPath(pendingPath()); }
    bool removeContentsOfAllPaths();
    bool movePendingToProcessing() { return moveItemsFromDirectory(pendingPath(), processingPath()); }
    bool moveProcessingContentsToPrepared() { return moveItemsFromDirectory(processingPath(), preparedPath()); }
    // Dot-named leftovers of packagings that never finished (a crash or a full disk
    // midway), removed at start so they take no space for ever.
    void removeUnfinishedPackages();

    void enumerateReportsInProcessingDirectoryUsingBlock(
        const std::function<void(const std::shared_ptr<FLTInternalReport>&, const QString& path)>& block) const;

private:
    QString rootPath_;
};
