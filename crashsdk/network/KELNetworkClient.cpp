/*
 * Sends a request as a session task, judges the outcome and either reports to the caller or
 * schedules the same request again. The public start methods lead to attempt(), whose task
 * callback calls finishAttempt(); a retry goes back to attempt() with the count of tries raised by
 * one. That count travels in the closures, so requests share no retry state. The client is also
 * its session's delegate and answers server-trust challenges through the pinner, if it has one.
 */
#include "crashsdk/network/KELNetworkClient.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/network/KELNetworkResponseHandler.h"

#include <QRandomGenerator>

#include <chrono>
#include <cmath>

std::shared_ptr<KELNetworkClient> KELNetworkClient::create(std::shared_ptr<kel::OperationQueue> queue,
                                                           std::optional<QList<QSslCertificate>> pinnedCertificates,
                                                           const FLTURLSessionConfiguration& configuration) {
    // The constructor is private, which rules out make_shared. The client must already be owned by
    // a shared_ptr, as it is handed to the session as delegate, and the pinner is set before any
    // task can raise a challenge.
    auto client = std::shared_ptr<KELNetworkClient>(new KELNetworkClient);
    if (pinnedCertificates)
        client->certPinner_ = std::make_shared<KELCertificatePinner>(std::move(*pinnedCertificates));
    client->session_ = FLTURLSession::sessionWithConfiguration(configuration, client, std::move(queue));
    if (!client->session_)
        return nullptr;
    return client;
}

KELNetworkClient::~KELNetworkClient() {
    // The session is null when create() failed to get one and drops the client.
    if (session_)
        session_->finishTasksAndInvalidate();
}

void KELNetworkClient::startDataTaskWithRequest(const KELURLRequest& request, Completion completion) {
    startDataTaskWithRequest(request, defaultRetryLimit, std::move(completion));
}

void KELNetworkClient::startDataTaskWithRequest(const KELURLRequest& request, unsigned retryLimit, Completion completion) {
    startDataTaskWithRequest(request, retryLimit, 0, std::move(completion));
}

// A nonzero `tries` uses up part of the limit: with a limit of 10 and 8 tries, at most two retries
// follow the first attempt.
void KELNetworkClient::startDataTaskWithRequest(const KELURLRequest& request, unsigned retryLimit, unsigned tries,
                                                Completion completion) {
    attempt(Kind::Data, request, retryLimit, tries, std::move(completion));
}

void KELNetworkClient::startDownloadTaskWithRequest(const KELURLRequest& request, Completion completion) {
    startDownloadTaskWithRequest(request, defaultRetryLimit, std::move(completion));
}

void KELNetworkClient::startDownloadTaskWithRequest(const KELURLRequest& request, unsigned retryLimit,
                                                    Completion completion) {
    startDownloadTaskWithRequest(request, retryLimit, 0, std::move(completion));
}

void KELNetworkClient::startDownloadTaskWithRequest(const KELURLRequest& request, unsigned retryLimit, unsigned tries,
                                                    Completion completion) {
    attempt(Kind::Download, request, retryLimit, tries, std::move(completion));
}

void KELNetworkClient::attempt(Kind kind, const KELURLRequest& request, unsigned retryLimit, unsigned tries,
                               Completion completion) {
    // The callbacks hold this pointer, keeping the client alive while a task still has its
    // callback.
    auto self = shared_from_this();
    std::shared_ptr<FLTURLSessionTask> task;
    if (kind == Kind::Data) {
        task = session_->dataTaskWithRequest(
            request, [self, request, retryLimit, tries, completion](const QByteArray& data, const KELURLResponse& response,
                                                                    const KELOptionalError& error) {
                self->finishAttempt(Kind::Data, request, retryLimit, tries, completion, {data, {}}, response, error);
            });
    } else {
        task = session_->downloadTaskWithRequest(
            request, [self, request, retryLimit, tries, completion](const QString& file, const KELURLResponse& response,
                                                                    const KELOptionalError& error) {
                self->finishAttempt(Kind::Download, request, retryLimit, tries, completion, {{}, file}, response, error);
            });
    }
    // Without a task the completion runs at once on the calling thread, and no retry is made. This
    // is why the callbacks above copy the completion instead of moving it.
    if (!task)
        return completion({}, std::nullopt, KELNetworkResponseHandler::errorForCode(KELNetworkError::noTask));
    task->resume();
}

void KELNetworkClient::finishAttempt(Kind kind, const KELURLRequest& request, unsigned retryLimit, unsigned tries,
                                     const Completion& completion, const KELNetworkPayload& payload,
                                     const KELURLResponse& response, const KELOptionalError& transportError) {
    // This callback captures by reference, so it is valid only during the call. The retry closure
    // below outlives it and therefore copies what it needs.
    KELNetworkResponseHandler::handleCompletedResponse(
        response, request, transportError, [&](bool retry, const KELOptionalError& error) {
            if (!retry)
                return completion(payload, response, error);
            // `tries` counts from 0, so the default limit of 10 allows 11 attempts in all, and a
            // limit of 0 allows one. The caller then gets the limit error in place of the last
            // attempt's own result.
            if (tries >= retryLimit) {
                return completion({}, std::nullopt,
                                  KELNetworkResponseHandler::errorForCode(KELNetworkError::retryLimitReached));
            }
            RetryScheduler scheduler;
            std::function<double()> random;
            {
                // The functions are copied under the mutex and called after it is released, so
                // they may call the setters without a deadlock.
                std::lock_guard lock(seamsMutex_);
                scheduler = scheduler_;
                random = random_;
            }
            const double delay =
                computeDelayForResponse(response, tries, random ? random : [] { return QRandomGenerator::global()->generateDouble(); });
            auto next = [self = shared_from_this(), kind, request, retryLimit, tries, completion] {
                // A retry due after the client was invalidated is dropped, as its task would
                // have been cancelled.
                if (!self->invalidated_)
                    self->attempt(kind, request, retryLimit, tries + 1, completion);
            };
            if (scheduler)
                return scheduler(delay, std::move(next));
            // The cap keeps this conversion in range: 3600 seconds are 3.6e12 nanoseconds, well
            // within 64 bits.
            kel::after(std::chrono::nanoseconds(qint64(delay * 1e9)), std::move(next));
        });
}

void KELNetworkClient::invalidateAndCancel() {
    // The flag goes up before the tasks are cancelled, so a retry coming due meanwhile starts no
    // new task.
    invalidated_ = true;
    session_->invalidateAndCancel();
}

double KELNetworkClient::computeDelayForResponse(const KELURLResponse& response, unsigned retryCount,
                                                 const std::function<double()>& random) {
    // With no Retry-After above 2, counts 0 and 1 both give about 2 seconds, count 2 gives 4 and
    // count 3 gives 8, before jitter. A Retry-After of 30 at count 2 gives 900; at count 3 it
    // gives 27000, which is cut to 3600.
    const double base = std::max(2.0, KELNetworkResponseHandler::retryValueForResponse(response));
    const double exponent = retryCount == 0 ? 1.0 : double(retryCount);
    // `random` must not be empty, as calling an empty std::function throws; finishAttempt() passes
    // the global generator when no source is set.
    const double jitter = randomDoubleWithMin(jitterMin, jitterMax, random());
    const double delay = std::pow(base, exponent) * jitter;
    // The finite test is needed for NaN, which compares false with the cap and would otherwise
    // reach the conversion to nanoseconds.
    if (!std::isfinite(delay) || delay > longestRetryDelay)
        return longestRetryDelay;
    return delay;
}

double KELNetworkClient::randomDoubleWithMin(double min, double max, double unit) {
    // A unit of 0 gives `min` and 0.5 the middle, so the jitter bounds give about 1.0 at 0.5.
    return min + (max - min) * unit;
}

double KELNetworkClient::generateRandomJitter() const {
    // Draws from the global generator even when setRandomSource() has set another source.
    return randomDoubleWithMin(jitterMin, jitterMax, QRandomGenerator::global()->generateDouble());
}

void KELNetworkClient::setRetryScheduler(RetryScheduler scheduler) {
    // Applies from the next retry to be scheduled; an empty function brings back the real wait.
    std::lock_guard lock(seamsMutex_);
    scheduler_ = std::move(scheduler);
}

void KELNetworkClient::setRandomSource(std::function<double()> random) {
    std::lock_guard lock(seamsMutex_);
    random_ = std::move(random);
}

bool KELNetworkClient::answers(Message message) const {
    return message == Message::DidReceiveChallenge;
}

KELChallengeAnswer KELNetworkClient::didReceiveChallenge(FLTURLSession&, const KELAuthenticationChallenge& challenge) {
    // A missing pinner means default checks, while a pinner with an empty list still goes on to
    // handleChallenge(), which cancels.
    if (KELLog::isDebug() || !certPinner_)
        return {KELChallengeDisposition::PerformDefaultHandling, {}};
    return certPinner_->handleChallenge(challenge);
}
