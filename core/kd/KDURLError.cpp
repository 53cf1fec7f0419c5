/*
 * Turns the failures of a network reply into errors that can be shown and logged. A caller first
 * asks isHTTPStatusError whether the reply was in fact answered; if not, codeForNetworkError picks
 * the code and errorWithCode joins it with a text and a shortened URL. The functions depend on
 * their arguments alone and share no state.
 */
#include "core/kd/KDURLError.h"

#include "platform/urlsession/NetworkThread.h"

using namespace Qt::StringLiterals;

namespace KDURLError {

platform::Error errorWithCode(int code, const QUrl& url, const QString& description) {
    // Scheme, host, port and path remain; the password goes together with the user name.
    const QUrl shown = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    return platform::Error(
        KDURLErrorDomain, code,
        {{platform::Error::LocalizedDescriptionKey, description}, {KDURLErrorFailingURLKey, shown}});
}

platform::Error errorWithCode(int code, const QUrl& url) {
    return errorWithCode(code, url, descriptionForCode(code));
}

int codeForNetworkError(QNetworkReply::NetworkError error) {
    // A reply is only ever aborted by its transfer time-out: a cancelled request
    // drops its reply without listening to it.
    if (error == QNetworkReply::OperationCanceledError)
        return KDURLErrorTimedOut;
    return platform::URLErrorCodeForNetworkError(error);
}

QString descriptionForCode(int code) {
    switch (code) {
    case KDURLErrorCancelled:
        return u"The request was cancelled."_s;
    case KDURLErrorBadURL:
        return u"The address is not valid."_s;
    case KDURLErrorTimedOut:
        return u"The request timed out."_s;
    case KDURLErrorUnsupportedURL:
        return u"The address is not supported."_s;
    case KDURLErrorCannotFindHost:
        return u"The server could not be found."_s;
    case KDURLErrorCannotConnectToHost:
        return u"Could not connect to the server."_s;
    case KDURLErrorNetworkConnectionLost:
        return u"The network connection was lost."_s;
    case KDURLErrorHTTPTooManyRedirects:
        return u"Too many HTTP redirects."_s;
    case KDURLErrorNotConnectedToInternet:
        return u"The Internet connection appears to be offline."_s;
    case KDURLErrorCannotParseResponse:
        return u"The server's response could not be read."_s;
    case KDURLErrorFileDoesNotExist:
        return u"The file does not exist."_s;
    case KDURLErrorNoPermissionsToReadFile:
        return u"The file could not be read."_s;
    case KDURLErrorDataLengthExceedsMaximum:
        return u"The response is larger than the maximum accepted."_s;
    case KDURLErrorSecureConnectionFailed:
        return u"A secure connection to the server could not be made."_s;
    // Also takes KDURLErrorUnknown and whatever other code the platform's mapping may give.
    default:
        return u"The request could not be completed."_s;
    }
}

bool isHTTPStatusError(QNetworkReply::NetworkError error, int status) {
    // A reply without a status comes in as 0 and so remains a failure.
    if (status < 400 || status > 599)
        return false;
    const int value = static_cast<int>(error);
    // Qt numbers its content errors from 201 to 299 and its server errors from 401 to 499. A 404
    // arrives as 203 and a 503 as 403, so both pass; a connection closed while a 404 page was
    // loading arrives as 2 and stays a failure.
    return (value > 200 && value < 300) || (value > 400 && value < 500) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError || error == QNetworkReply::ProtocolUnknownError;
}

} // namespace KDURLError
