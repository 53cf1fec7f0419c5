#include "core/kd/KDURLError.h"

namespace KDURLError {

platform::Error errorWithCode(int code, const QUrl& url, const QString& description) {
    return platform::Error(
        KDURLErrorDomain, code,
        {{platform::Error::LocalizedDescriptionKey, description}, {KDURLErrorFailingURLKey, url}});
}

int codeForNetworkError(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyNotFoundError:
        return KDURLErrorCannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
        return KDURLErrorNetworkConnectionLost;
    case E::HostNotFoundError:
        return KDURLErrorCannotFindHost;
    // A reply is only ever aborted by its transfer time-out: a cancelled request
    // drops its reply without listening to it.
    case E::TimeoutError:
    case E::OperationCanceledError:
    case E::ProxyTimeoutError:
        return KDURLErrorTimedOut;
    case E::SslHandshakeFailedError:
        return KDURLErrorSecureConnectionFailed;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
        return KDURLErrorNotConnectedToInternet;
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return KDURLErrorHTTPTooManyRedirects;
    case E::ContentNotFoundError:
        return KDURLErrorFileDoesNotExist;
    case E::ContentAccessDenied:
        return KDURLErrorNoPermissionsToReadFile;
    case E::ProtocolUnknownError:
        return KDURLErrorUnsupportedURL;
    case E::ProtocolInvalidOperationError:
        return KDURLErrorBadURL;
    case E::ProtocolFailure:
        return KDURLErrorCannotParseResponse;
    default:
        return KDURLErrorUnknown;
    }
}

bool isHTTPStatusError(QNetworkReply::NetworkError error) {
    const int value = static_cast<int>(error);
    return (value > 200 && value < 300) || (value > 400 && value < 500);
}

} // namespace KDURLError
