#pragma once
// The kit's HTTP client: data and download requests through its own URL session, each
// finished attempt sorted by KELNetworkResponseHandler, retries after an exponential
// back-off with jitter up to a retry limit, and TLS servers checked against pinned roots
// (unless the kit is in debug mode, which uses the system's roots).
//
// A retry waits at most an hour, whatever the server's Retry-After: the back-off is
// computed in double precision and capped, so a large exponent cannot overflow the clock.
//
// Thread rules: thread-safe. A completion runs on the finished task's queue, a retried
// attempt starts from the global pool. After invalidateAndCancel() nothing completes.

#include "crashsdk/base/KELError.h"
#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/network/FLTURLSession.h"
#include "crashsdk/network/KELCertificatePinner.h"

#include <QSslCertificate>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The body of a finished request: the bytes of a data task, or the path of a download
// task's file (which is removed once the completion returns).
struct KELNetworkPayload {
    QByteArray data;
    QString fileURL;
};

class KELNetworkClient final : public FLTURLSessionDelegate, public std::enable_shared_from_this<KELNetworkClient> {
public:
    using Completion = std::function<void(const KELNetworkPayload&, const KELURLResponse&, const KELOptionalError&)>;
    // Runs `attempt` after `seconds`; tests put their own in place of waiting.
    using RetryScheduler = std::function<void(double seconds, kel::Task attempt)>;

    static constexpr unsigned defaultRetryLimit = 10;
    static constexpr double longestRetryDelay = 3600.0;
    static constexpr double jitterMin = 0.8999999761581421; // 0.9f widened
    static constexpr double jitterMax = 1.100000023841858;  // 1.1f widened

    // `pinnedCertificates`: none for no pinning; an empty list refuses every TLS server.
    static std::shared_ptr<KELNetworkClient> create(
        std::shared_ptr<kel::OperationQueue> queue = nullptr,
        std::optional<QList<QSslCertificate>> pinnedCertificates = std::nullopt,
        const FLTURLSessionConfiguration& configuration = FLTURLSessionConfiguration::defaultSessionConfiguration());
    ~KELNetworkClient() override;

    void startDataTaskWithRequest(const KELURLRequest& request, Completion completion);
    void startDataTaskWithRequest(const KELURLRequest& request, unsigned retryLimit, Completion completion);
    void startDataTaskWithRequest(const KELURLRequest& request, unsigned retryLimit, unsigned tries, Completion completion);
    void startDownloadTaskWithRequest(const KELURLRequest& request, Completion completion);
    void startDownloadTaskWithRequest(const KELURLRequest& request, unsigned retryLimit, Completion completion);
    void startDownloadTaskWithRequest(const KELURLRequest& request, unsigned retryLimit, unsigned tries,
                                      Completion completion);
    void invalidateAndCancel();
    [[nodiscard]] bool isInvalidated() const { return invalidated_.load(); }

    [[nodiscard]] const std::shared_ptr<FLTURLSession>& session() const { return session_; }
    [[nodiscard]] const std::shared_ptr<KELCertificatePinner>& certPinner() const { return certPinner_; }

    // Seconds before the attempt after `retryCount` retries: the larger of 2 and the
    // Retry-After, raised to the count (1 for none), times a jitter from `random` in [0, 1).
    [[nodiscard]] static double computeDelayForResponse(const KELURLResponse& response, unsigned retryCount,
                                                        const std::function<double()>& random);
    [[nodiscard]] static double randomDoubleWithMin(double min, double max, double unit);
    [[nodiscard]] double generateRandomJitter() const;

    void setRetryScheduler(RetryScheduler scheduler);
    void setRandomSource(std::function<double()> random);

    // The session's delegate: only the server-trust challenge.
    [[nodiscard]] bool answers(Message message) const override;
    KELChallengeAnswer didReceiveChallenge(FLTURLSession& session, const KELAuthenticationChallenge& challenge) override;

private:
    enum class Kind { Data, Download };
    KELNetworkClient() = default;
    void attempt(Kind kind, const KELURLRequest& request, unsigned retryLimit, unsigned tries, Completion completion);
    void finishAttempt(Kind kind, const KELURLRequest& request, unsigned retryLimit, unsigned tries,
                       const Completion& completion, const KELNetworkPayload& payload, const KELURLResponse& response,
                       const KELOptionalError& transportError);

    std::shared_ptr<FLTURLSession> session_;
    std::shared_ptr<KELCertificatePinner> certPinner_;
    std::atomic<bool> invalidated_{false};
    mutable std::mutex seamsMutex_;
    RetryScheduler scheduler_;
    std::function<double()> random_;
};
