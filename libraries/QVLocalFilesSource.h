#pragma once
// The video files under a list of folders of a mounted volume, kept current. A walk
// of each folder, side by side, makes the first gathering (which a folder on a share
// that no longer answers holds up only for a while); inotify then reports files written and
// closed, moved in, deleted and moved out, and folders made and removed, in batches
// coalesced by path (see platform::InotifyWatcher). Every scope gets live updates.
// A scope folder is often a mount of its own (a USB disk, a network share): when the
// folder at a scope's path is no longer the one walked (its file system unmounted,
// another mounted there, the folder removed), its files leave and whatever folder is
// there now is walked; the mount table is watched for that.
//
// Threads: set-up (setters, start, restart, setSearchScopes) and filesWithCompletion
// on the main thread. Walks run on a global queue; the file table changes only on
// the serial queue "QVLocalFilesSource", keyed by the path's bytes; readers copy it under a
// lock. Change notifications reach observers on the main queue, except the one
// restart() posts on the calling thread. Made with std::make_shared.

#include "libraries/QVFilesSourceProtocol.h"
#include "libraries/QVFilesystemFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/fswatch/ExtensionFilter.h"
#include "platform/fswatch/InotifyWatcher.h"
#include "platform/fswatch/MountTableWatcher.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

class QVLocalFilesSource : public QVFilesSourceProtocol, public std::enable_shared_from_this<QVLocalFilesSource> {
public:
    using FileList = QList<std::shared_ptr<QVFilesystemFile>>;

    QVLocalFilesSource();
    ~QVLocalFilesSource() override;

    // The lower-cased extensions the bundle declares for its document types.
    [[nodiscard]] static QStringList supportedExtensions();

    void setSourceId(const QString& sourceId);
    void setLibraryTitle(const QString& title);
    void setLibraryType(qint64 type);
    void setLibraryImage(const QImage& image);
    void setIgnoredFolders(const QStringList& folders);
    // The extensions to gather; supportedExtensions() until set.
    void setExtensions(const QStringList& extensions);
    // For tests: the watcher's coalescing and a watch limit (-1: the system's).
    void setWatchTiming(platform::InotifyWatcher::Timing timing) { m_timing = timing; }
    void setWatchLimit(int limit) { m_watchLimit = limit; }
    // How long the first gathering waits on scopes whose walks have found nothing new
    // (a share whose server no longer answers: a look-up there waits for ever) before it
    // ends with the files of the others. A stalled scope's files follow as a later change
    // should its walk ever end. Ten seconds, some spin-ups of a sleeping disk.
    void setStalledScopePatience(std::chrono::milliseconds patience) { m_stalledScopePatience = patience; }

    // For tests: as if inotify had dropped events, so the source rescans its scopes.
    void simulateEventOverflow();

    // Folder paths (a file URL string is taken as its path).
    QStringList searchScopes() const;
    // An equal list changes nothing; another one is stored, announced to the scopes
    // handler and restarts the source.
    void setSearchScopes(const QStringList& scopes);
    void setSearchScopesChangedHandler(std::function<void()> handler) { m_scopesChanged = std::move(handler); }

    void start();
    void restart();
    [[nodiscard]] bool hasFinishedGathering() const { return m_hasFinishedGathering; }
    // A copy of the files held now, in the order found.
    [[nodiscard]] FileList files() const;

    // Derived when none was set: "dir:<scope>" for one scope, else "scopes:(...)".
    QString sourceId() const override;
    QString libraryTitle() const override;
    qint64 libraryType() const override;
    QImage libraryImage() const override;
    // At once once the first gathering is done; else retried on the main queue.
    void filesWithCompletion(const FilesCompletion& completion) override;
    bool sourceIsRemote() const override { return false; }

private:
    struct Change {
        QVFilesSourceProtocol::FileList added;
        QVFilesSourceProtocol::FileList removed;
    };
    // One run of the source, from start() to the next restart: the watcher and the
    // scopes it was started with. Work of an older run finds it no longer current.
    struct FolderIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FolderIdentity&) const = default;
    };
    struct Session {
        QStringList scopes;
        std::unique_ptr<platform::InotifyWatcher> watcher;
        std::unique_ptr<platform::MountTableWatcher> mounts;
        // The folder each scope was last walked as, by the scope's path (none: no
        // folder was there); set once gathered. Used on the source's queue only.
        QHash<QByteArray, std::optional<FolderIdentity>> walkedRoots;
        // The scopes whose folder was asked for and has not answered yet (a share that
        // no longer answers): not asked again meanwhile. Shared with the threads that ask.
        struct Unanswered {
            std::mutex mutex;
            QSet<QByteArray> scopes;
        };
        std::shared_ptr<Unanswered> unanswered = std::make_shared<Unanswered>();
        // The scopes whose walk after the first gathering found nothing for the patience
        // and was left to end on its own: not walked again until it has. Used on the
        // source's queue only.
        QSet<QByteArray> walkingLate;
    };
    struct ScopeWalk {
        QList<std::pair<QByteArray, qint64>> found;
        std::optional<FolderIdentity> root; // none when no folder, or it changed during the walk
    };

    struct Gathering;
    void gather(const std::shared_ptr<Session>& session);
    // On the source's queue: a scope's walk has ended, or the patience for the others
    // may have run out.
    void scopeWalked(const std::shared_ptr<Session>& session, const std::shared_ptr<Gathering>& gathering,
                     const QByteArray& scope, const ScopeWalk& walk);
    void checkPatience(const std::shared_ptr<Session>& session, const std::shared_ptr<Gathering>& gathering);
    // checkPatience() after `delay`, on the source's queue, while the session is current.
    void checkPatienceAfter(const std::shared_ptr<Session>& session, const std::shared_ptr<Gathering>& gathering,
                            std::chrono::milliseconds delay);
    void endFirstGathering(const std::shared_ptr<Session>& session, const std::shared_ptr<Gathering>& gathering);
    // A walk of the first gathering tells `gathering` when it last found something.
    ScopeWalk walkScope(const std::shared_ptr<Session>& session, const QByteArray& scope,
                        const std::shared_ptr<Gathering>& gathering = nullptr);
    // A walk of `scope` after the first gathering (its folder changed, or events were
    // lost), on a task of its own and waited for on the source's queue while it finds
    // something within the patience. One that stops finding anything (a share that went
    // quiet in the middle of it) is left to end on its own: nothing is returned, and
    // `late` gets its walk on the source's queue once it ends, if the session is current.
    std::optional<ScopeWalk> walkPatiently(const std::shared_ptr<Session>& session, const QByteArray& scope,
                                           std::function<void(const ScopeWalk&)> late);
    // Walks again each scope whose path now holds another folder than the one walked.
    void checkScopes(const std::shared_ptr<Session>& session, Change& change);
    // Takes in a walk of `scope` whose folder changed to `now`.
    void scopeWalkedAgain(const std::shared_ptr<Session>& session, const QByteArray& scope,
                          const std::optional<FolderIdentity>& now, const ScopeWalk& walk, Change& change);
    // The files held under `scope` made to match what a walk of it `found`.
    void reconcileScope(const QByteArray& scope, const QList<std::pair<QByteArray, qint64>>& found, Change& change);
    static std::optional<FolderIdentity> folderIdentity(const QByteArray& path);
    // The folder at each of `scopes` now, asked side by side on other threads; a scope
    // whose folder has not answered within a moment is left out. Should it answer later,
    // the scopes are looked at again (checkScopes), or rescanned when `rescans`.
    QHash<QByteArray, std::optional<FolderIdentity>> folderIdentitiesNow(const std::shared_ptr<Session>& session,
                                                                         const QList<QByteArray>& scopes,
                                                                         bool rescans = false);
    QList<std::pair<QByteArray, qint64>> walk(const std::shared_ptr<Session>& session, const QByteArray& folder,
                                              const std::shared_ptr<Gathering>& gathering = nullptr);
    void applyBatch(const std::shared_ptr<Session>& session, const platform::InotifyWatcher::Batch& batch);
    void rescan(const std::shared_ptr<Session>& session, Change& change);
    // Paths are the file system's bytes (names need not be UTF-8).
    void fileAppeared(const QByteArray& path, Change& change);
    std::shared_ptr<QVFilesystemFile> addFileWithPath(const QByteArray& path, qint64 size);
    std::shared_ptr<QVFilesystemFile> removeFileWithPath(const QByteArray& path);
    void removeFilesUnder(const QByteArray& folder, Change& change);
    bool isCurrent(const std::shared_ptr<Session>& session) const;
    void postChange(const Change& change, bool always);
    // On the main thread, once the first gathering has posted its batch: the waiting
    // filesWithCompletion calls are answered.
    void finishGathering();
    void logWatchFailure(int error, const QByteArray& path);

    const platform::DispatchQueuePtr m_queue;
    platform::InotifyWatcher::Timing m_timing;
    int m_watchLimit = -1;
    std::chrono::milliseconds m_stalledScopePatience{10000};
    // How long a change waits for the scopes' folders to say what they are now.
    static constexpr std::chrono::milliseconds ScopeAnswerBound{500};
    std::function<void()> m_scopesChanged;

    mutable std::mutex m_mutex; // guards everything below
    QString m_sourceId;
    QString m_libraryTitle;
    qint64 m_libraryType = 0;
    QImage m_libraryImage;
    QStringList m_ignoredFolders;
    QStringList m_scopes;
    platform::ExtensionFilter m_filter;
    FileList m_files;
    QHash<QByteArray, std::shared_ptr<QVFilesystemFile>> m_filesByPath; // by nativePath()
    std::shared_ptr<Session> m_session;
    std::atomic<bool> m_hasFinishedGathering{false}; // set under m_mutex
    QList<FilesCompletion> m_waitingForFiles; // until the first gathering ends
    std::atomic<bool> m_loggedWatchLimit{false};
};
