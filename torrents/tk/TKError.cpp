/*
 * Builds the search kit's errors by choosing a message format for a code and putting the host of
 * the response's URL in it; errorWithURLResponse takes the same path for HTTP statuses that are no
 * success.
 */
#include "torrents/tk/TKError.h"

namespace TKError {

QString formatForCode(int code) {
    switch (code) {
    case TKErrorInvalidHTTPResponse:
        return QStringLiteral("Invalid HTTP response from %@.");
    case TKErrorNoSearchTemplate:
        return QStringLiteral("Could not find how to search on %@.");
    case TKErrorSearchNotSupported:
        return QStringLiteral("%@ does not support searching.");
    case TKErrorNoResults:
        return QStringLiteral("No results found on %@.");
    case TKErrorNoTorrentURI:
        return QStringLiteral("BiTorrent link without URI from %@.");
    default:
        return QStringLiteral("%@ returned an error.");
    }
}

platform::Error errorWithCode(int code, const QString& format, const TKURLResponse& response) {
    QString message = format;
    message.replace(QStringLiteral("%@"), response.url.host());
    return platform::Error::withDescription(TKErrorDomain, code, message);
}

platform::Error errorWithCode(int code, const TKURLResponse& response) {
    return errorWithCode(code, formatForCode(code), response);
}

std::optional<platform::Error> errorWithURLResponse(const TKURLResponse& response) {
    // Without HTTP there is no status to judge, so such a response counts as no error.
    if (!response.isHTTPResponse())
        return std::nullopt;
    const int status = response.statusCode;
    // 204 passes, while 304 and 404 both give -1001.
    if (status >= 200 && status <= 299)
        return std::nullopt;
    return errorWithCode(TKErrorInvalidHTTPResponse, response);
}

} // namespace TKError
