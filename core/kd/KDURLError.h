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

// An error of KDURLErrorDomain with `code`, `description` and the failing URL without
// its query, fragment and user name: queries carry passwords and access tokens.
[[nodiscard]] platform::Error errorWithCode(int code, const QUrl& url, const QString& description);
// The same with the short text of `code` (descriptionForCode).
[[nodiscard]] platform::Error errorWithCode(int code, const QUrl& url);

// The code that stands for a reply's failure.
[[nodiscard]] int codeForNetworkError(QNetworkReply::NetworkError error);
// A short text of a failure's kind, for the user: never the URL, never Qt's own text
// (which quotes the whole URL with its query).
[[nodiscard]] QString descriptionForCode(int code);

// Whether `error` is only Qt's name for the HTTP status `status` (4xx or 5xx) of a
// response that did arrive; such a reply is a completion, not a failure. Qt names a
// 400 a protocol error and a 407 a proxy error, next to its content and server errors.
[[nodiscard]] bool isHTTPStatusError(QNetworkReply::NetworkError error, int status);

} // namespace KDURLError
