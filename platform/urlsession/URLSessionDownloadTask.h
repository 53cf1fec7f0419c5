#pragma once
// A background download: one file fetched over HTTP into a partial file of its
// session's folder, and the delegate that hears about it.
//
// Threads: every member of URLSessionDownloadTask is thread-safe. Delegate calls run
// one at a time on the session's delegate queue.

#include "platform/foundation/Error.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class URLBackgroundSession;

class URLSessionDownloadTask : public std::enable_shared_from_this<URLSessionDownloadTask> {
public:
    enum class State { Running, Suspended, Canceling, Completed };

    // Made by URLBackgroundSession only.
    URLSessionDownloadTask(std::weak_ptr<URLBackgroundSession> session, qint64 identifier, QUrl url);

    qint64 taskIdentifier() const { return m_identifier; }
    // The URL the task was made for (the original request's URL).
    const QUrl& originalURL() const { return m_url; }
    State state() const;

    // Starts the transfer, continuing from the bytes already on disk.
    void resume();
    // Stops the transfer and keeps what came so far.
    void suspend();
    // Stops the transfer, deletes the partial file and completes the task with
    // NSURLErrorDomain -999.
    void cancel();

    // Validators of the file being fetched, kept so that a resumed transfer never
    // splices two versions of it. Guarded by the task's mutex.
    QByteArray entityTag() const;
    QByteArray lastModified() const;
    void setValidators(QByteArray entityTag, QByteArray lastModified);
    // Moves the task to `state`; returns the state it had.
    State exchangeState(State state);

private:
    const std::weak_ptr<URLBackgroundSession> m_session;
    const qint64 m_identifier;
    const QUrl m_url;
    mutable std::mutex m_mutex;
    State m_state = State::Suspended;
    QByteArray m_entityTag;
    QByteArray m_lastModified;
};

class URLSessionDownloadDelegate {
public:
    virtual ~URLSessionDownloadDelegate() = default;
    // Bytes arrived; `totalBytesExpectedToWrite` is -1 when the size is not known.
    virtual void didWriteData(URLBackgroundSession& session, const std::shared_ptr<URLSessionDownloadTask>& task,
                              qint64 bytesWritten, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite) = 0;
    // The whole file is at `location`; it is deleted when this returns, so the
    // delegate moves it away here.
    virtual void didFinishDownloadingToURL(URLBackgroundSession& session,
                                           const std::shared_ptr<URLSessionDownloadTask>& task,
                                           const QString& location) = 0;
    // The task ended: without an error after didFinishDownloadingToURL, or with one.
    virtual void didCompleteWithError(URLBackgroundSession& session,
                                      const std::shared_ptr<URLSessionDownloadTask>& task,
                                      const std::optional<Error>& error) = 0;
};

} // namespace platform
