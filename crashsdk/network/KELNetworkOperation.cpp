/*
 * Builds the requests that service calls start from, with the client's identity, locale and API
 * key already in the headers. Both request methods end in the same header-filling code; the
 * shorter one just fixes the timeout at 10 seconds. Apart from the API key, the header values come
 * from the KELSDK constants and the current locale.
 */
#include "crashsdk/network/KELNetworkOperation.h"

#include <QLocale>

using namespace Qt::StringLiterals;

QString KELNetworkOperation::userAgentString() {
    // The three-argument arg() fills every place in one pass, so a percent sign inside a value is
    // not taken for another place.
    return u"%1/%2 (%3)"_s.arg(KELSDK::identifier, KELSDK::version, KELSDK::buildVersion);
}

QString KELNetworkOperation::localeIdentifier() {
    return QLocale().name();
}

KELURLRequest KELNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(const QUrl& url) const {
    return mutableRequestWithDefaultHTTPHeadersForURL(url, 10.0);
}

KELURLRequest KELNetworkOperation::mutableRequestWithDefaultHTTPHeadersForURL(const QUrl& url, double timeout) const {
    KELURLRequest request;
    request.url = url;
    request.cachePolicy = KELURLRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = timeout;
    const QByteArray locale = localeIdentifier().toUtf8();
    request.setValue("User-Agent", userAgentString().toUtf8());
    request.setValue("Accept-Charset", "utf-8");
    request.setValue("Accept-Language", locale);
    request.setValue("Content-Language", locale);
    request.setValue("X-Faultline-Developer-Token", KELSDK::developerToken);
    request.setValue("X-Faultline-API-Client-Id", KELSDK::identifier.toUtf8());
    request.setValue("X-Faultline-API-Client-Display-Version", KELSDK::version.toUtf8());
    request.setValue("X-Faultline-API-Client-Build-Version", KELSDK::buildVersion.toUtf8());
    request.setValue("X-Faultline-API-Key", APIKey_.toUtf8());
    return request;
}
