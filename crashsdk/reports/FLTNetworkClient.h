#pragma once
// Uploads packaged crash reports: the reports controller builds the request and hands it
// over with the package's path; the package file is sent as the body, and the delegate
// hears when an upload ends (it removes or keeps the package). Each upload is known by the
// package's path under the store's root, and no upload starts while one of the same
// package is still running.
//
// There are no background sessions here, so supportsBackgroundRequests is false and an
// urgent upload is one blocking request on the caller's thread, served by the kit's network
// thread (the main thread's event loop is not needed). A failed response is retried after
// the server's Retry-After (2 s without one) at most `retryLimit` times; then the delegate
// gets the error, so that its own later retry can start.
//
// Thread rules: created on any thread; session delegate calls, retries and delegate
// answers run on `operationQueue` (the crash-reporting controller's work queue). The
// blocking upload waits on the caller's thread.

#include "crashsdk/base/KELError.h"
#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/network/FLTURLSession.h"
#include "crashsdk/network/KELCertificatePinner.h"

#include <QSet>
#include <QHash>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FLTFileManager;
class FLTNetworkClient;

class FLTNetworkClientDelegate {
public:
    virtual ~FLTNetworkClientDelegate() = default;
    virtual bool networkClientCanUseBackgroundSessions(FLTNetworkClient& client) = 0;
    // The absolute package path and the error (none on success).
    virtual void networkClientDidFinishUploadWithPath(FLTNetworkClient&, const QString&, const KELOptionalError&) {}
};

namespace FLTNetworkError {
inline const QString domain = QStringLiteral("FLTNetworkError");
constexpr qint64 unreadable = -2;
} // namespace FLTNetworkError

class FLTNetworkClient final : public FLTURLSessionDelegate, public std::enable_shared_from_this<FLTNetworkClient> {
public:
    // Runs `restart` after `seconds`, on the operation queue; tests put their own in place.
    using RetryScheduler = std::function<void(double seconds, kel::Task restart)>;
    static constexpr unsigned defaultRetryLimit = 10;
    // How long past its time-out a blocking upload may hold its caller.
    static constexpr double synchronousMargin = 0.5;

    static std::shared_ptr<FLTNetworkClient> create(std::shared_ptr<kel::OperationQueue> queue,
                                                    std::shared_ptr<FLTFileManager> fileManager,
                                                    std::weak_ptr<FLTNetworkClientDelegate> delegate);
    ~FLTNetworkClient() override;

    [[nodiscard]] std::shared_ptr<FLTURLSession> session();
    [[nodiscard]] bool canUseBackgroundSession() const { return canUseBackgroundSession_; }
    [[nodiscard]] static bool NSURLSessionAvailable() { return FLTURLSession::NSURLSessionShouldBeUsed(); }
    [[nodiscard]] bool supportsBackgroundRequests() const;
    [[nodiscard]] const std::shared_ptr<kel::OperationQueue>& operationQueue() const { return queue_; }
    [[nodiscard]] const std::shared_ptr<FLTFileManager>& fileManager() const { return fileManager_; }

    void startUploadRequest(const KELURLRequest& request, const QString& filePath, bool immediately);
    void attemptToReconnectBackgroundSessionWithCompletionBlock(const kel::Task& block);

    [[nodiscard]] std::optional<QString> relativeTaskPathForAbsolutePath(const QString& path) const;
    [[nodiscard]] QString absolutePathForRelativeTaskPath(const QString& path) const;
    // Whether an upload of that description is running (on the operation queue).
    void checkForExistingTaskMatchingDescription(const QString& description, const std::function<void(bool)>& block);

    void setRetryScheduler(RetryScheduler scheduler);
    void setRetryLimit(unsigned limit);

    // The session's delegate.
    [[nodiscard]] bool answers(Message message) const override;
    void didCompleteWithError(FLTURLSession& session, FLTURLSessionTask& task, const KELOptionalError& error) override;
    KELChallengeAnswer didReceiveChallenge(FLTURLSession& session, const KELAuthenticationChallenge& challenge) override;

private:
    FLTNetworkClient(std::shared_ptr<kel::OperationQueue> queue, std::shared_ptr<FLTFileManager> fileManager,
                     std::weak_ptr<FLTNetworkClientDelegate> delegate);
    void startNewUploadRequest(const KELURLRequest& request, const QString& filePath);
    void startImmediateUploadRequest(const KELURLRequest& request, const QString& filePath);
    void restartTask(const KELURLRequest& request, const QString& description, const KELURLResponse& response);
    void finishTask(const QString& description, const KELOptionalError& error);
    void tellDelegate(const QString& path, const KELOptionalError& error);

    const std::shared_ptr<kel::OperationQueue> queue_;
    const std::shared_ptr<FLTFileManager> fileManager_;
    const std::weak_ptr<FLTNetworkClientDelegate> delegate_;
    const std::shared_ptr<KELCertificatePinner> certPinner_;
    bool canUseBackgroundSession_ = false;

    std::mutex mutex_;
    std::shared_ptr<FLTURLSession> session_;
    QSet<QString> running_;          // descriptions of uploads in flight or waiting to retry
    QHash<QString, unsigned> retries_; // retries made so far, by description
    RetryScheduler scheduler_;
    unsigned retryLimit_ = defaultRetryLimit;
};
