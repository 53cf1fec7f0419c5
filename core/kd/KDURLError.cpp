#include "core/kd/KDURLError.h"

#include "platform/urlsession/NetworkThread.h"

namespace KDURLError {

platform::Error errorWithCode(int code, const QUrl& url, const QString& description) {
    return platform::Error(
        KDURLErrorDomain, code,
        {{platform::Error::LocalizedDescriptionKey, description}, {KDURLErrorFailingURLKey, url}});
}

int codeForNetworkError(QNetworkReply::NetworkError error) {
    // A reply is only ever aborted by its transfer time-out: a cancelled request
    // drops its reply without listening to it.
    if (error == QNetworkReply::OperationCanceledError)
        return KDURLErrorTimedOut;
    return platform::URLErrorCodeForNetworkError(error);
}

bool isHTTPStatusError(QNetworkReply::NetworkError error) {
    const int value = static_cast<int>(error);
    return (value > 200 && value < 300) || (value > 400 && value < 500);
}

} // namespace KDURLError
