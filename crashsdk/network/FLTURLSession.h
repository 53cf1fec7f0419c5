#pragma once
// The kit's URL sessions. There is no system session here (NSURLSessionShouldBeUsed is
// false), so every session is the emulation: one connection per task, over one
// QNetworkAccessManager on the kit's own network thread (never the main loop), with each
// task's events brought through the task's own serial queue ("com.faultline.URLSessionTask")
// and the delegate's messages delivered as operations on the delegate queue.
//
// Unlike the platform's emulation, every TLS handshake goes through the delegate's
// challenge answer, so that the network client can pin its roots.
//
// Thread rules: every member is thread-safe. A task's completion handler runs on the
// task's queue. The task set is guarded by the session's queue ("com.faultline.URLSession").

#include "crashsdk/base/KELError.h"
#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/base/KELQueue.h"
#include "crashsdk/network/KELURLRequest.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class FLTURLConnection;
class FLTURLSession;
class QFile;

struct FLTURLSessionConfiguration {
    static FLTURLSessionConfiguration defaultSessionConfiguration();
    static FLTURLSessionConfiguration ephemeralSessionConfiguration();
    // No background sessions exist here: always nothing, and callers fall back to a default one.
    static std::optional<FLTURLSessionConfiguration> backgroundSessionConfigurationWithIdentifier(const QString&);

    // Added to every request of the session, after the request's own values of the same name.
    QList<KELHeader> HTTPAdditionalHeaders;
    // Where download tasks write their bodies; the system's temporary folder when empty.
    QString temporaryDirectory;
    // A body larger than this ends its task with an error, in memory and on disk.
    qint64 maximumBodySize = 16 * 1024 * 1024;
};

struct KELAuthenticationChallenge {
    QString host;
    bool hasServerTrust = true; // every challenge here is a TLS server's
};

enum class KELChallengeDisposition { UseCredential = 0, PerformDefaultHandling = 1, CancelAuthenticationChallenge = 2 };

// The answer to a server-trust challenge: default handling (the system's roots), the
// handshake verified against `anchors` as the only roots, or the connection refused.
struct KELChallengeAnswer {
    KELChallengeDisposition disposition = KELChallengeDisposition::PerformDefaultHandling;
    QList<QSslCertificate> anchors;
};

class FLTURLSessionTask;

// A session's delegate. Every message is optional: answers() says which it implements.
class FLTURLSessionDelegate {
public:
    enum class Message { DidReceiveResponse, DidReceiveData, DidFinishDownloading, DidComplete, DidReceiveChallenge };

    virtual ~FLTURLSessionDelegate() = default;
    [[nodiscard]] virtual bool answers(Message) const { return false; }
    virtual void didReceiveResponse(FLTURLSession&, FLTURLSessionTask&, const KELHTTPURLResponse&) {}
    virtual void didReceiveData(FLTURLSession&, FLTURLSessionTask&, const QByteArray&) {}
    virtual void didFinishDownloadingToURL(FLTURLSession&, FLTURLSessionTask&, const QString&) {}
    virtual void didCompleteWithError(FLTURLSession&, FLTURLSessionTask&, const KELOptionalError&) {}
    // Asked on the network thread before each TLS handshake; must not block.
    virtual KELChallengeAnswer didReceiveChallenge(FLTURLSession&, const KELAuthenticationChallenge&) { return {}; }
};

class FLTURLSessionTask : public std::enable_shared_from_this<FLTURLSessionTask> {
public:
    virtual ~FLTURLSessionTask();

    [[nodiscard]] KELURLRequest originalRequest() const;
    [[nodiscard]] KELURLResponse response() const;
    [[nodiscard]] KELOptionalError error() const;
    [[nodiscard]] QString taskDescription() const;
    void setTaskDescription(const QString& description);
    [[nodiscard]] bool invokesDelegate() const { return invokesDelegate_; }

    // Starts the task once; a second call does nothing.
    void resume();
    // Stops the connection; a cancelled task neither completes nor tells its delegate.
    void cancel();

protected:
    friend class FLTURLSession;
    friend class FLTURLConnection;

    // Connection events, on the task's queue.
    virtual void didReceiveResponse(const KELHTTPURLResponse& response);
    virtual void didReceiveData(const QByteArray& data);
    virtual void didFail(const KELError& error);
    virtual void didFinishLoading();
    virtual void complete() = 0;
    // Drops the completion handlers; on the task's queue.
    virtual void releaseCompletion() {}
    // Runs `event` on the task's queue unless the task was cancelled or has completed.
    void post(std::function<void()> event);
    void setError(const KELError& error); // keeps the first error
    void cancelConnection();

    std::weak_ptr<FLTURLSession> session_;
    std::shared_ptr<kel::DispatchQueue> queue_ = kel::DispatchQueue::create(QStringLiteral("com.faultline.URLSessionTask"));
    bool invokesDelegate_ = true;
    std::atomic<bool> cancelled_{false};
    bool completed_ = false; // on the task's queue
    mutable std::mutex mutex_;
    KELURLRequest request_;
    KELURLResponse response_;
    KELOptionalError error_;
    QString description_;
    std::shared_ptr<FLTURLConnection> connection_;
    qint64 maximumBodySize_ = 0;
};

class FLTURLSessionDataTask : public FLTURLSessionTask {
public:
    using Completion = std::function<void(const QByteArray& data, const KELURLResponse&, const KELOptionalError&)>;
    [[nodiscard]] QByteArray data() const;

protected:
    friend class FLTURLSession;
    void didReceiveData(const QByteArray& data) override;
    void complete() override;
    void releaseCompletion() override;

    QByteArray data_;
    Completion completion_;
};

class FLTURLSessionUploadTask final : public FLTURLSessionDataTask {};

class FLTURLSessionDownloadTask final : public FLTURLSessionDataTask {
public:
    using Completion = std::function<void(const QString& fileURL, const KELURLResponse&, const KELOptionalError&)>;
    ~FLTURLSessionDownloadTask() override;
    [[nodiscard]] QString targetPath() const { return target_; }

protected:
    friend class FLTURLSession;
    void didReceiveData(const QByteArray& data) override;
    void didFinishLoading() override;
    void complete() override;
    void releaseCompletion() override;
    void streamError();
    bool openStream();
    void cleanup();

    Completion downloadCompletion_;
    QString target_;
    std::unique_ptr<QFile> stream_;
};

namespace FLTURLSessionDownloadTaskError {
inline const QString domain = QStringLiteral("FLTURLSessionDownloadTaskError");
}

class FLTURLSession : public std::enable_shared_from_this<FLTURLSession> {
public:
    static bool NSURLSessionShouldBeUsed() { return false; }
    static std::shared_ptr<FLTURLSession> sessionWithConfiguration(const FLTURLSessionConfiguration& configuration);
    static std::shared_ptr<FLTURLSession> sessionWithConfiguration(const FLTURLSessionConfiguration& configuration,
                                                                   std::weak_ptr<FLTURLSessionDelegate> delegate,
                                                                   std::shared_ptr<kel::OperationQueue> delegateQueue);
    static std::shared_ptr<kel::OperationQueue> newDefaultDelegateQueue();

    // Each gives a task that has not started (resume() starts it), or nullptr once the
    // session has been invalidated.
    std::shared_ptr<FLTURLSessionDataTask> dataTaskWithRequest(const KELURLRequest& request,
                                                               FLTURLSessionDataTask::Completion completion = {});
    std::shared_ptr<FLTURLSessionUploadTask> uploadTaskWithRequest(const KELURLRequest& request, const QString& file,
                                                                   FLTURLSessionDataTask::Completion completion = {});
    std::shared_ptr<FLTURLSessionDownloadTask> downloadTaskWithRequest(const KELURLRequest& request,
                                                                       FLTURLSessionDownloadTask::Completion completion = {});
    std::shared_ptr<FLTURLSessionDownloadTask> downloadTaskWithURL(const QUrl& url);

    // On the delegate queue: three empty lists (data, upload and download tasks).
    void getTasksWithCompletionHandler(std::function<void(QList<std::shared_ptr<FLTURLSessionTask>>,
                                                          QList<std::shared_ptr<FLTURLSessionTask>>,
                                                          QList<std::shared_ptr<FLTURLSessionTask>>)> handler);
    void invalidateAndCancel();
    void finishTasksAndInvalidate();

    [[nodiscard]] const FLTURLSessionConfiguration& configuration() const { return configuration_; }
    [[nodiscard]] std::shared_ptr<kel::OperationQueue> delegateQueue() const { return delegateQueue_; }
    [[nodiscard]] int liveTaskCount() const;

private:
    friend class FLTURLSessionTask;
    friend class FLTURLSessionDataTask;
    friend class FLTURLSessionDownloadTask;
    friend class FLTURLConnection;

    FLTURLSession(const FLTURLSessionConfiguration& configuration, std::weak_ptr<FLTURLSessionDelegate> delegate,
                  std::shared_ptr<kel::OperationQueue> delegateQueue);
    bool configureTask(const std::shared_ptr<FLTURLSessionTask>& task, const KELURLRequest& request);
    std::shared_ptr<FLTURLSessionDelegate> delegateFor(FLTURLSessionDelegate::Message message, const FLTURLSessionTask& task);
    void removeTaskFromSet(const std::shared_ptr<FLTURLSessionTask>& task);
    KELChallengeAnswer challengeAnswer(const QString& host);
    // Task messages.
    void taskDidReceiveResponse(FLTURLSessionTask& task, const KELHTTPURLResponse& response);
    void taskDidReceiveData(FLTURLSessionTask& task, const QByteArray& data);
    void downloadTaskDidFinish(FLTURLSessionDownloadTask& task, const QString& file);
    void taskDidComplete(FLTURLSessionTask& task, const KELOptionalError& error);

    const FLTURLSessionConfiguration configuration_;
    const std::shared_ptr<kel::OperationQueue> delegateQueue_;
    const std::shared_ptr<kel::DispatchQueue> queue_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<FLTURLSessionDelegate> delegate_;
    bool invalidated_ = false;                           // under delegateMutex_
    QList<std::shared_ptr<FLTURLSessionTask>> tasks_; // on queue_
};
