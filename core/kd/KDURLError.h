#pragma once
// Errors of URL loading, in the URL-loading system's own domain and codes, made
// from the failures of a QNetworkReply. Reentrant; no shared state.

#include "platform/foundation/Error.h"

#include <QLatin1StringView>
#include <QNetworkReply>
#include <QUrl>

inline constexpr QLatin1StringView KDURLErrorDomain{"NSURLErrorDomain"};

enum KDURLErrorCode : int {
    KDURLErrorUnknown = -1,
    KDURLErrorCancelled = -999,
    KDURLErrorBadURL = -1000,
    KDURLErrorTimedOut = -1001,
    KDURLErrorUnsupportedURL = -1002,
    KDURLErrorCannotFindHost = -1003,
    KDURLErrorCannotConnectToHost = -1004,
    KDURLErrorNetworkConnectionLost = -1005,
    KDURLErrorHTTPTooManyRedirects = -1007,
    KDURLErrorNotConnectedToInternet = -1009,
    KDURLErrorCannotParseResponse = -1017,
    KDURLErrorFileDoesNotExist = -1100,
    KDURLErrorNoPermissionsToReadFile = -1102,
    KDURLErrorDataLengthExceedsMaximum = -1103,
    KDURLErrorSecureConnectionFailed = -1200,
};

// The key of the failing URL (a QUrl) in an error's user info.
inline constexpr QLatin1StringView KDURLErrorFailingURLKey{"NSErrorFailingURLKey"};

namespace KDURLError {

// An error of KDURLErrorDomain with `code`, `description` and the failing URL.
[[nodiscard]] platform::Error errorWithCode(int code, const QUrl& url, const QString& description);

// The code that stands for a reply's failure.
[[nodiscard]] int codeForNetworkError(QNetworkReply::NetworkError error);

// Whether `error` only reflects the HTTP status of a response that did arrive
// (4xx and 5xx); such a reply is a completion, not a failure.
[[nodiscard]] bool isHTTPStatusError(QNetworkReply::NetworkError error);

} // namespace KDURLError
