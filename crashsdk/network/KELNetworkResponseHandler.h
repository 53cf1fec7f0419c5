#pragma once
// How the kit reads a finished HTTP exchange: the response's type (success, failure, client
// error, retry, rate-limited), the error that goes with it, whether the body's type is
// the one asked for, and the server's Retry-After. Pure functions; any thread.

#include "crashsdk/base/KELError.h"
#include "crashsdk/network/KELURLRequest.h"

#include <functional>
#include <optional>

enum class KELNetworkClientResponseType {
    Success = 0,
    Failure = 1,
    ClientError = 2,
    Retry = 3,
    RateLimited = 4,
};

namespace KELNetworkError {
inline const QString domain = QStringLiteral("KELNetworkError");
constexpr qint64 retry = -1;             // a retry or rate-limited response
constexpr qint64 noTask = -3;            // the session gave no task
constexpr qint64 failure = -4;           // a failure response, or a body of another type
constexpr qint64 clientError = -5;       // a client-error response
constexpr qint64 retryLimitReached = -6; // every retry used
} // namespace KELNetworkError

namespace KELNetworkResponseHandler {

struct Classification {
    KELNetworkClientResponseType type;
    int status; // 0 without an HTTP response
};

[[nodiscard]] std::optional<QByteArray> headerForResponse(const KELURLResponse& response, const QByteArray& key);
// "Retry-After" in seconds: 2.0 when absent, negative or not a finite number.
[[nodiscard]] double retryValueForResponse(const KELURLResponse& response);
[[nodiscard]] std::optional<QByteArray> requestIdForResponse(const KELURLResponse& response);
[[nodiscard]] bool contentTypeForResponseMatchesRequest(const KELURLResponse& response, const KELURLRequest& request);
[[nodiscard]] KELError errorForCode(qint64 code, const QVariantMap& userInfo = {});
[[nodiscard]] KELOptionalError errorForResponse(const KELURLResponse& response, KELNetworkClientResponseType type,
                                                int status);
[[nodiscard]] Classification clientResponseType(const KELURLResponse& response);
// The retry decision for one finished attempt and the error to report with it.
void handleCompletedResponse(const KELURLResponse& response, const KELURLRequest& originalRequest,
                             const KELOptionalError& transportError,
                             const std::function<void(bool retry, const KELOptionalError& error)>& block);

} // namespace KELNetworkResponseHandler
