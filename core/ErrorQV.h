#pragma once
// Errors of the application's own domain, "QVErrorDomain", and the rule that turns
// an HTTP response into an error. Safe on any thread. The alerts that show errors
// to the user are widgets and live in widgets/ErrorAlerts.h.

#include "platform/foundation/Error.h"

#include <QLatin1StringView>
#include <QUrl>

#include <optional>

inline constexpr QLatin1StringView QVErrorDomain{"QVErrorDomain"};

// The codes that carry a message.
enum QVErrorCode : int {
    QVErrorCodeNoContentURL = 0,
    QVErrorCodeInvalidSubtitlesFormat = 1,
    QVErrorCodeNoServerFound = 2,
    QVErrorCodeUnplayableMedia = 3,
    QVErrorCodeInvalidHTTPResponse = 4,
    QVErrorCodeServiceUnavailable = 5,
    QVErrorCodeNoTorrentSearchSites = 6,
    QVErrorCodeCancelled = 7,
};

namespace ErrorQV {

// Bundle information keys of the product's web site (the companion server's
// download page is "/server/" on it) and of its web service, whose host the
// "unavailable" message names. Compiled-in addresses answer when they are absent.
inline constexpr QLatin1StringView WebSiteURLInfoKey{"QVWebSiteURL"};
inline constexpr QLatin1StringView ServiceURLInfoKey{"QVServiceURL"};

// An error of "QVErrorDomain" with `code`. Codes 0 to 7 carry their localized
// message under the description key; any other code carries no user info at all.
[[nodiscard]] platform::Error qvErrorWithCode(int code);

// Code 7 of "QVErrorDomain": the work was cancelled, not failed, and there is nothing to
// show. A change that needs a signed-in user completes so after its sign-in prompt asked
// for one, so callers show no second alert.
[[nodiscard]] bool isCancelled(const std::optional<platform::Error>& error);

// Nothing unless the response is an HTTP response (it has a status code) whose
// status lies outside 200 to 299; then code 4 with a description that names the
// URL's host and the status.
[[nodiscard]] std::optional<platform::Error> errorWithURLResponse(const QUrl& url,
                                                                  std::optional<int> httpStatusCode);

// `error` with its description put in context: `format`, whose %1 takes the description
// it had. Domain, code and the rest of its user info are kept.
[[nodiscard]] platform::Error errorInContext(const platform::Error& error, const QString& format);

// The product's web site and the host of its web service, from the bundle information.
[[nodiscard]] QUrl webSiteURL();
[[nodiscard]] QString serviceHost();

} // namespace ErrorQV
