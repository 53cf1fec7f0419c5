#pragma once
// Downloads files into the user's Downloads folder over the background session and
// keeps the downloads list ("qvdownloads.plist") across launches. Every change of
// the list or of a record is announced by a notification on the main thread.
//
// Threads: the public interface, the list and the records belong to the main
// thread. Session callbacks arrive on the serial queue "QVDownloadsManager" and hop
// to the main thread before they touch a record; list saves after progress are
// written on the background global queue from a copy made on the main thread. Work
// from other threads holds the manager only weakly and never keeps it alive, so it
// ends (and its session's transfers stop) when its owner lets it go.

#include "platform/foundation/Error.h"
#include "platform/urlsession/URLSessionDownloadTask.h"
#include "torrents/QVActiveDownload.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

class QVDownload;
class QVItem;
class QVServerManager;
class QVTorrentFile;
class QVTorrentItem;
namespace platform {
class DispatchQueue;
class URLBackgroundSession;
} // namespace platform

Q_DECLARE_METATYPE(std::shared_ptr<QVActiveDownload>)

class QVDownloadsManager : public platform::URLSessionDownloadDelegate,
                           public std::enable_shared_from_this<QVDownloadsManager> {
public:
    using Records = QList<std::shared_ptr<QVActiveDownload>>;
    using AddCompletion = std::function<void(const Records& records, const std::optional<platform::Error>& error)>;
    // Seconds on a monotonic or wall clock; only differences are used.
    using Clock = std::function<double()>;

    static const QString DidAddDownloadNotification;
    static const QString DidRemoveDownloadNotification;
    static const QString DidUpdateDownloadNotification;
    static const QString DidFinishDownloadNotification;

    struct Configuration {
        QString identifier;       // the background session's name
        QString listPath;         // the list file
        QString sessionFolder;    // the session's partial files and task table
        QString downloadsFolder;  // where finished files go
        Clock clock;              // empty: the system clock
        qint64 rateLimit = 0;     // bytes per second over all transfers; 0: none
        std::shared_ptr<QVServerManager> serverManager; // the companion program; empty: the shared one
    };

    // The configuration of the shared manager: the current user's folders.
    static Configuration defaultConfiguration();
    // A manager: restores the list, then opens the session and re-attaches its tasks.
    static std::shared_ptr<QVDownloadsManager> make(Configuration configuration);
    // The one manager of the application, made on first use on the main thread.
    static std::shared_ptr<QVDownloadsManager> sharedManager();

    static bool canDownloadURL(const QUrl& url);
    // The name a download of `url` is saved under: its last path part ("show" for
    // ".../show/"), else its host, else "download".
    static QString filenameForURL(const QUrl& url);
    static void canDownloadItem(const std::shared_ptr<QVItem>& item, std::function<void(bool)> completion);

    ~QVDownloadsManager() override;

    Records downloads() const { return m_downloads; }
    bool isDownloading() const;
    // The mean progress of the running records whose size is known; -1 for none.
    float downloadProgress() const;

    void addDownload(const std::shared_ptr<QVDownload>& download, const QUrl& url, AddCompletion completion);
    void addDownloadWithItem(const std::shared_ptr<QVItem>& item, AddCompletion completion);
    void cancelDownload(const std::shared_ptr<QVActiveDownload>& record);
    void removeDownload(const std::shared_ptr<QVActiveDownload>& record);
    void clear();

    void saveDownloads();
    void restoreDownloads();
    const QString& downloadsPath() const { return m_configuration.listPath; }
    const QString& downloadsFolder() const { return m_configuration.downloadsFolder; }

    std::shared_ptr<QVActiveDownload> downloadWithURL(const QUrl& url, const QString& outputFilename);
    std::shared_ptr<QVActiveDownload> downloadWithTask(const std::shared_ptr<platform::URLSessionDownloadTask>& task);
    std::shared_ptr<QVActiveDownload> activeDownloadWithURL(const QUrl& url) const;
    using TorrentFiles = QList<std::shared_ptr<QVTorrentFile>>;
    using FilesCompletion = std::function<void(const TorrentFiles& files, const std::optional<platform::Error>& error)>;
    // Lists a torrent's files behind a placeholder record (one per torrent URL).
    void filesWithTorrentItem(const std::shared_ptr<QVTorrentItem>& item, const std::shared_ptr<QVDownload>& download,
                              FilesCompletion completion);
    void addActiveDownload(const std::shared_ptr<QVActiveDownload>& record);
    void addActiveDownloads(const Records& records);
    void completeDownload(const std::shared_ptr<QVActiveDownload>& record,
                          const std::optional<platform::Error>& error);

    // The path under the Downloads folder a finished file named `name` goes to: the
    // name's folders kept, but never "", "." or ".." parts, so it stays inside the
    // folder; a free name ("a-1.mkv") when the file exists. Empty when the folder
    // cannot hold it.
    QString targetPathForName(const QString& name) const;

    // URLSessionDownloadDelegate, on the "QVDownloadsManager" queue. The session itself
    // talks to a delegate that holds the manager weakly; these forward to it.
    void didWriteData(platform::URLBackgroundSession& session,
                      const std::shared_ptr<platform::URLSessionDownloadTask>& task, qint64 bytesWritten,
                      qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite) override;
    void didFinishDownloadingToURL(platform::URLBackgroundSession& session,
                                   const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                                   const QString& location) override;
    void didCompleteWithError(platform::URLBackgroundSession& session,
                              const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                              const std::optional<platform::Error>& error) override;

private:
    class SessionDelegate;
    explicit QVDownloadsManager(Configuration configuration);
    // Runs `work` on the main thread if the manager still lives then.
    static void postToMain(std::weak_ptr<QVDownloadsManager> weak, std::function<void(QVDownloadsManager&)> work);
    void openSession();
    void reattach(const QList<std::shared_ptr<platform::URLSessionDownloadTask>>& tasks, const Records& restored);
    using TorrentTasks = QList<std::pair<std::shared_ptr<QVActiveDownload>, std::shared_ptr<platform::URLSessionDownloadTask>>>;
    void reattachTorrent(const QUrl& torrentURL, const TorrentTasks& files);
    // Records whose transfer the session no longer knows (it ended while the program was
    // quitting): the file kept aside finishes them, or the transfer starts again.
    void recoverOrphans(const Records& restored, const QSet<qint64>& knownTasks);
    void addTorrent(const std::shared_ptr<QVDownload>& download, const QUrl& url, AddCompletion completion);
    double now() const;
    // Runs `work` on the main thread while the manager lives.
    void onMain(std::function<void(QVDownloadsManager&)> work);

    void progress(const std::shared_ptr<platform::URLSessionDownloadTask>& task, qint64 written, qint64 expected);
    void finished(const std::shared_ptr<platform::URLSessionDownloadTask>& task, const QString& staged);
    void finishRecord(const std::shared_ptr<QVActiveDownload>& record, const QString& staged);
    void failed(const std::shared_ptr<platform::URLSessionDownloadTask>& task, const platform::Error& error);
    void sampleRate(QVActiveDownload& record);
    void didUpdateDownload(const std::shared_ptr<QVActiveDownload>& record);
    void postNotification(const QString& name, const std::shared_ptr<QVActiveDownload>& record);
    void postRemoval(const std::shared_ptr<QVActiveDownload>& record, qsizetype index);
    void saveInBackground();

    struct Sample {
        double time = 0;
        qint64 bytes = 0;
    };

    const Configuration m_configuration;
    std::shared_ptr<platform::DispatchQueue> m_operationQueue;
    // Writes of the list, in the order they were asked for: a snapshot written late must
    // never replace a newer one, and none lands after the manager is gone.
    std::shared_ptr<platform::DispatchQueue> m_saveQueue;
    // Background writes not yet on disk. The destructor waits for them on this, not on the
    // queue: the shared manager goes at exit, when the dispatch machinery may be gone.
    struct PendingSaves {
        std::mutex mutex;
        std::condition_variable done;
        int count = 0;
    };
    std::shared_ptr<PendingSaves> m_pendingSaves = std::make_shared<PendingSaves>();
    std::shared_ptr<SessionDelegate> m_sessionDelegate;
    std::shared_ptr<platform::URLBackgroundSession> m_session;

    // Main thread.
    Records m_downloads;
    std::unordered_map<const QVActiveDownload*, double> m_updates;
    std::unordered_map<const QVActiveDownload*, Sample> m_rateSamples;
    std::optional<double> m_lastSaved;
};
