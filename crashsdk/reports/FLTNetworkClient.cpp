/*
 * Each upload runs from startUploadRequest through startNewUploadRequest to the session and comes
 * back through didCompleteWithError, which sends it round again by restartTask or ends it in
 * finishTask, where the delegate hears the result. The blocking way, startImmediateUploadRequest,
 * waits for its own completion instead and tells the delegate only of success. Packages are known
 * by their path below the store's root, the key of running_ and retries_. mutex_ guards those two,
 * the session and the retry settings; it is not recursive, so it is released before any call that
 * may lock it again.
 */
#include "crashsdk/reports/FLTNetworkClient.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/network/KELNetworkResponseHandler.h"
#include "crashsdk/reports/FLTFileManager.h"

#include <QFileInfo>

#include <chrono>
#include <condition_variable>

using namespace Qt::StringLiterals;

namespace {

// A directory or a missing path fails isFile, so both count as unreadable.
bool isReadableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// The outcome of one blocking request, filled by the task's completion.
struct BlockingExchange {
    // Guards the three result fields, which the completion writes while the caller waits.
    std::mutex mutex;
    std::condition_variable finished;
    // Tells a real answer from a spurious wake-up, and lets the wait end at once when the
    // completion came first.
    bool done = false;
    KELURLResponse response;
    KELOptionalError error;
};

} // namespace

// The delegate is asked only once a shared_ptr owns the client, because its question takes a
// reference to a finished client. If the delegate is already gone, background sessions stay off.
std::shared_ptr<FLTNetworkClient> FLTNetworkClient::create(std::shared_ptr<kel::OperationQueue> queue,
                                                           std::shared_ptr<FLTFileManager> fileManager,
                                                           std::weak_ptr<FLTNetworkClientDelegate> delegate) {
    std::shared_ptr<FLTNetworkClient> client(new FLTNetworkClient(std::move(queue), std::move(fileManager), delegate));
    if (const auto strong = delegate.lock())
        client->canUseBackgroundSession_ = strong->networkClientCanUseBackgroundSessions(*client);
    if (client->supportsBackgroundRequests())
        KELLog::debug(u"[Faultline:Crash:Client] Background session uploading supported"_s);
    else
        KELLog::debug(u"[Faultline:Crash:Client] Background session uploading not supported, asynchronous uploading will be used"_s);
    return client;
}

FLTNetworkClient::FLTNetworkClient(std::shared_ptr<kel::OperationQueue> queue, std::shared_ptr<FLTFileManager> fileManager,
                                   std::weak_ptr<FLTNetworkClientDelegate> delegate)
    : queue_(std::move(queue)),
      fileManager_(std::move(fileManager)),
      delegate_(std::move(delegate)),
      certPinner_(std::make_shared<KELCertificatePinner>(KELSDKPinnedCertificates())) {}

// session_ is empty when no upload ever asked for it. Cancelling here stops tasks whose delegate
// is going away.
FLTNetworkClient::~FLTNetworkClient() {
    if (session_)
        session_->invalidateAndCancel();
}

// Made on first use rather than in the constructor, where weak_from_this would still be empty. The
// lock keeps two threads from making two sessions. After a failure session_ stays empty, so the
// next call tries again, and callers must check for null.
std::shared_ptr<FLTURLSession> FLTNetworkClient::session() {
    std::lock_guard lock(mutex_);
    if (!session_) {
        // No background configuration exists here; a default one serves either way.
        const FLTURLSessionConfiguration configuration =
            supportsBackgroundRequests()
                ? FLTURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
                      u"com.faultline.mac.crash.background-session"_s)
                      .value_or(FLTURLSessionConfiguration::defaultSessionConfiguration())
                : FLTURLSessionConfiguration::defaultSessionConfiguration();
        session_ = FLTURLSession::sessionWithConfiguration(configuration, weak_from_this(), queue_);
        if (!session_)
            KELLog::log(u"[Faultline:Crash:Client] Failed to initialize"_s);
    }
    return session_;
}

bool FLTNetworkClient::supportsBackgroundRequests() const {
    return NSURLSessionAvailable() && canUseBackgroundSession_;
}

void FLTNetworkClient::setRetryScheduler(RetryScheduler scheduler) {
    std::lock_guard lock(mutex_);
    scheduler_ = std::move(scheduler);
}

void FLTNetworkClient::setRetryLimit(unsigned limit) {
    std::lock_guard lock(mutex_);
    retryLimit_ = limit;
}

// The slash belongs to the prefix, so with root /a/store the path /a/store/x/p gives x/p, while
// /a/store2/p is refused. Callers turn the refusal into an empty description, which is kept out of
// running_.
std::optional<QString> FLTNetworkClient::relativeTaskPathForAbsolutePath(const QString& path) const {
    const QString prefix = fileManager_->rootPath() + u'/';
    if (!path.startsWith(prefix)) {
        FLTSDKLog("%s: Error: path '%s' is not at the root '%s'", __func__, path.toUtf8().constData(),
                  fileManager_->rootPath().toUtf8().constData());
        return std::nullopt;
    }
    return path.mid(prefix.size());
}

QString FLTNetworkClient::absolutePathForRelativeTaskPath(const QString& path) const {
    return fileManager_->rootPath() + u'/' + path;
}

void FLTNetworkClient::checkForExistingTaskMatchingDescription(const QString& description,
                                                               const std::function<void(bool)>& block) {
    // The emulated session cannot list its tasks, so the client keeps the running ones.
    bool exists = false;
    {
        std::lock_guard lock(mutex_);
        exists = running_.contains(description);
    }
    // Called after the lock is released, since the block may go on to startNewUploadRequest, which
    // takes mutex_ itself.
    block(exists);
}

void FLTNetworkClient::startUploadRequest(const KELURLRequest& request, const QString& filePath, bool immediately) {
    if (immediately) {
        startImmediateUploadRequest(request, filePath);
        return;
    }
    const QString description = relativeTaskPathForAbsolutePath(filePath).value_or(QString());
    // Capturing by reference holds because the block runs before
    // checkForExistingTaskMatchingDescription returns.
    checkForExistingTaskMatchingDescription(description, [&](bool exists) {
        // An empty description stands for a path outside the root; such uploads cannot be told
        // apart and are not held back.
        if (exists && !description.isEmpty()) {
            KELLog::debug(u"[Faultline:Crash:Client] A task currently exists for this upload, skipping"_s);
            return;
        }
        startNewUploadRequest(request, filePath);
    });
}

void FLTNetworkClient::startNewUploadRequest(const KELURLRequest& request, const QString& filePath) {
    const std::shared_ptr<FLTURLSession> urlSession = session();
    if (!isReadableFile(filePath) || !urlSession) {
        const KELError error{FLTNetworkError::domain, FLTNetworkError::unreadable, {{u"path"_s, filePath}}};
        // Reported through the queue, so the delegate is not called from inside the caller's own
        // call. The shared reference keeps the client alive until the operation has run.
        queue_->addOperationWithBlock([self = shared_from_this(), filePath, error] { self->tellDelegate(filePath, error); });
        return;
    }
    const std::shared_ptr<FLTURLSessionUploadTask> task = urlSession->uploadTaskWithRequest(request, filePath);
    if (!task)
        return;
    const QString description = relativeTaskPathForAbsolutePath(filePath).value_or(QString());
    // didCompleteWithError has only the task to go by and finds the package again through this
    // description, so it must be set before resume.
    task->setTaskDescription(description);
    {
        // Entered before resume: a quick completion could otherwise remove the entry before it was
        // added, and the package would count as running from then on.
        std::lock_guard lock(mutex_);
        if (!description.isEmpty())
            running_.insert(description);
    }
    task->resume();
}

// With background requests the session can finish the upload by itself, so nothing blocks.
void FLTNetworkClient::startImmediateUploadRequest(const KELURLRequest& request, const QString& filePath) {
    if (supportsBackgroundRequests()) {
        startNewUploadRequest(request, filePath);
        return;
    }
    const std::shared_ptr<FLTURLSession> urlSession = session();
    if (!isReadableFile(filePath) || !urlSession) {
        FLTSDKLog("%s: Error: file unreadable\n", __func__);
        return;
    }
    // Shared with the completion, which may still arrive after this method has stopped waiting and
    // returned.
    auto exchange = std::make_shared<BlockingExchange>();
    const auto task = urlSession->uploadTaskWithRequest(
        request, filePath, [exchange](const QByteArray&, const KELURLResponse& response, const KELOptionalError& error) {
            std::lock_guard lock(exchange->mutex);
            exchange->done = true;
            exchange->response = response;
            exchange->error = error;
            exchange->finished.notify_all();
        });
    if (!task)
        return;
    task->resume();
    // A request with a time-out of 10 s holds the caller for at most about 10.5 s; the margin lets
    // the request's own time-out be reported first.
    const auto bound = std::chrono::duration<double>(request.timeoutInterval + synchronousMargin);
    std::unique_lock lock(exchange->mutex);
    const bool answered = exchange->finished.wait_for(lock, bound, [&] { return exchange->done; });
    // Either the wait ran out or the request reported its own time-out; in both cases it is
    // unknown whether the service received the package.
    const bool timedOut = !answered || (exchange->error && exchange->error->is(KELURLError::domain, KELURLError::timedOut));
    if (timedOut) {
        // Released before cancel, because a completion caused by the cancel needs this mutex.
        lock.unlock();
        task->cancel();
        // The package stays for a later launch: the service may hold it already, so the
        // rest of this start does not send it again.
        const QString description = relativeTaskPathForAbsolutePath(filePath).value_or(QString());
        std::lock_guard held(mutex_);
        if (!description.isEmpty())
            running_.insert(description);
        return;
    }
    // Read while the exchange is still locked; the delegate is then called with no lock held. Any
    // other failure leaves the package out of running_, so a later call can send it again.
    const auto type = KELNetworkResponseHandler::clientResponseType(exchange->response).type;
    lock.unlock();
    if (!exchange->error && type == KELNetworkClientResponseType::Success)
        tellDelegate(filePath, std::nullopt);
}

// With background support the block runs later on the main queue; without it, it has run by the
// time this returns.
void FLTNetworkClient::attemptToReconnectBackgroundSessionWithCompletionBlock(const kel::Task& block) {
    if (supportsBackgroundRequests())
        kel::mainQueue().async(block);
    else
        block();
}

// Names the two delegate messages this class overrides; an override added to the class needs its
// entry here too.
bool FLTNetworkClient::answers(Message message) const {
    return message == Message::DidComplete || message == Message::DidReceiveChallenge;
}

// The block borrows this method's locals, so it must be called before handleCompletedResponse
// returns.
void FLTNetworkClient::didCompleteWithError(FLTURLSession&, FLTURLSessionTask& task, const KELOptionalError& error) {
    const QString description = task.taskDescription();
    const KELURLRequest original = task.originalRequest();
    const KELURLResponse response = task.response();
    KELNetworkResponseHandler::handleCompletedResponse(
        response, original, error, [&](bool retry, const KELOptionalError& handlerError) {
            unsigned made = 0;
            unsigned limit = 0;
            {
                std::lock_guard lock(mutex_);
                made = retries_.value(description);
                limit = retryLimit_;
            }
            // With a limit of 10, retries start while made is 0 to 9. The failure of the tenth
            // retry finds made at 10 and is reported as retryLimitReached, after eleven requests
            // in all.
            if (retry && made < limit) {
                restartTask(original, description, response);
                return;
            }
            const KELOptionalError reported =
                retry ? KELNetworkResponseHandler::errorForCode(KELNetworkError::retryLimitReached) : handlerError;
            finishTask(description, reported);
        });
}

// Through the delay the description stays in running_, so another start of the same package is
// skipped meanwhile.
void FLTNetworkClient::restartTask(const KELURLRequest& request, const QString& description, const KELURLResponse& response) {
    RetryScheduler scheduler;
    {
        std::lock_guard lock(mutex_);
        retries_[description] += 1;
        // Copied under the lock and called outside it: a scheduler that runs the restart at once
        // would otherwise deadlock on mutex_.
        scheduler = scheduler_;
    }
    const double delay = KELNetworkResponseHandler::retryValueForResponse(response);
    // A waiting retry does not keep the client alive; if the client has gone by then, the restart
    // does nothing.
    std::weak_ptr<FLTNetworkClient> weak = weak_from_this();
    kel::Task restart = [weak, request, description] {
        const auto self = weak.lock();
        if (!self)
            return;
        {
            // The entry is dropped because startNewUploadRequest adds it again, and the lock ends
            // first because that method takes it too.
            std::lock_guard lock(self->mutex_);
            self->running_.remove(description);
        }
        self->startNewUploadRequest(request, self->absolutePathForRelativeTaskPath(description));
    };
    if (scheduler) {
        scheduler(delay, std::move(restart));
        return;
    }
    // The timer's block holds the queue itself rather than this client, which may be destroyed
    // during the delay.
    const std::shared_ptr<kel::OperationQueue> queue = queue_;
    // The delay goes over in nanoseconds, so 1.5 s becomes 1500000000 and fractions are kept. The
    // timer only hands the restart to the queue, where the other upload work runs.
    kel::after(std::chrono::nanoseconds(qint64(delay * 1e9)),
               [queue, restart = std::move(restart)] { queue->addOperationWithBlock(restart); });
}

// Both records are cleared before the delegate is told, so that it can start the same package
// again from its callback, with a fresh count of retries.
void FLTNetworkClient::finishTask(const QString& description, const KELOptionalError& error) {
    {
        std::lock_guard lock(mutex_);
        running_.remove(description);
        retries_.remove(description);
    }
    tellDelegate(absolutePathForRelativeTaskPath(description), error);
}

void FLTNetworkClient::tellDelegate(const QString& path, const KELOptionalError& error) {
    // Locking the weak reference keeps the delegate alive during the call; once it is gone,
    // results are dropped.
    if (const auto delegate = delegate_.lock())
        delegate->networkClientDidFinishUploadWithPath(*this, path, error);
}

KELChallengeAnswer FLTNetworkClient::didReceiveChallenge(FLTURLSession&, const KELAuthenticationChallenge& challenge) {
    if (KELLog::isDebug())
        return {KELChallengeDisposition::PerformDefaultHandling, {}};
    return certPinner_->handleChallenge(challenge);
}
