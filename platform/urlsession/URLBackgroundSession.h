#pragma once
// The background download session: download tasks that stream into partial files
// under `folder`, with a task table ("tasks.cbor") rewritten whenever a task is
// made, started, suspended, finished or cancelled. Transfers pause while the
// process is not running: a session made on the same folder later reports the
// unfinished tasks, suspended, under their identifiers and URLs, and resuming one
// asks for the rest of the file with Range and If-Range.
//
// Threads: every public member is thread-safe. Transfers run on a network thread
// of the session's own; delegate calls run one at a time on the delegate queue.
// invalidate() (also run by the destructor) stops the thread; tasks stay on disk.

#include "platform/urlsession/URLSessionDownloadTask.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class DispatchQueue;

class URLBackgroundSession : public std::enable_shared_from_this<URLBackgroundSession> {
public:
    using Tasks = QList<std::shared_ptr<URLSessionDownloadTask>>;

    static constexpr int ErrorBadServerResponse = -1011;
    static constexpr int ErrorCannotWriteToFile = -3003;

    // A session keeping its files in `folder` (made when missing). The delegate is
    // held weakly; `delegateQueue` should be serial.
    static std::shared_ptr<URLBackgroundSession> make(const QString& identifier, const QString& folder,
                                                      std::weak_ptr<URLSessionDownloadDelegate> delegate,
                                                      std::shared_ptr<DispatchQueue> delegateQueue);
    ~URLBackgroundSession();

    const QString& identifier() const { return m_identifier; }
    const QString& folder() const { return m_folder; }

    // A new, suspended task with an identifier never used before in this folder.
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithURL(const QUrl& url);
    // The tasks that have not completed, on the delegate queue.
    void getTasksWithCompletion(std::function<void(const Tasks&)> completion);
    // Caps the body bytes per second of all transfers together; 0 lifts the cap.
    void setRateLimit(qint64 bytesPerSecond);
    qint64 rateLimit() const;
    // Stops the network thread; running transfers stop as if suspended.
    void invalidate();

    // The partial file of a task.
    QString partialPath(qint64 identifier) const;

    // Called by the tasks.
    void resumeTask(const std::shared_ptr<URLSessionDownloadTask>& task);
    void suspendTask(const std::shared_ptr<URLSessionDownloadTask>& task);
    void cancelTask(const std::shared_ptr<URLSessionDownloadTask>& task);

    class Worker;
    class Transfer;
    // Called by the worker.
    void deliverProgress(const std::shared_ptr<URLSessionDownloadTask>& task, qint64 delta, qint64 written,
                         qint64 expected);
    void deliverFinish(const std::shared_ptr<URLSessionDownloadTask>& task, const QString& path);
    void deliverFailure(const std::shared_ptr<URLSessionDownloadTask>& task, const Error& error);
    void saveTable();

private:
    URLBackgroundSession(QString identifier, QString folder, std::weak_ptr<URLSessionDownloadDelegate> delegate,
                         std::shared_ptr<DispatchQueue> delegateQueue);
    void loadTable();
    void forget(qint64 identifier);
    bool isKnown(qint64 identifier) const;
    // Under m_workerMutex.
    Worker* worker();
    void stopTransfer(qint64 identifier, bool deleteFile);

    const QString m_identifier;
    const QString m_folder;
    const std::weak_ptr<URLSessionDownloadDelegate> m_delegate;
    const std::shared_ptr<DispatchQueue> m_delegateQueue;

    // Guarded by m_mutex: the task table.
    mutable std::mutex m_mutex;
    std::map<qint64, std::shared_ptr<URLSessionDownloadTask>> m_tasks;
    qint64 m_nextIdentifier = 1;
    // Guarded by m_workerMutex: the network thread and its settings.
    mutable std::mutex m_workerMutex;
    std::unique_ptr<Worker> m_worker;
    bool m_invalidated = false;
    qint64 m_rateLimit = 0;
};

} // namespace platform
