/*
 * Builds what requests to the service have in common: the URL of an application's resource and a
 * request with the standard client headers. Values from outside pass through headerValue before
 * they become headers. Headers that describe a body, such as its type and length, are left to the
 * caller.
 */
#include "crashsdk/reports/FLTServiceRequest.h"

#include <QLocale>

namespace FLTServiceRequest {

QByteArray headerValue(const QString& value) {
    QByteArray bytes = value.toUtf8();
    // A line break would end the header early and turn the rest of the value into another one;
    // "a\r\nb" becomes "ab".
    bytes.removeIf([](char c) { return c == '\r' || c == '\n'; });
    return bytes;
}

KELURLBuilder applicationURLBuilder(const QString& base, const QString& prefix, const QString& bundleIdentifier,
                                    const QString& suffix) {
    // The order of the calls is the order of the path: the prefix, "mac", "/apps/", the bundle
    // identifier, then the suffix, such as "/reports".
    KELURLBuilder builder = KELURLBuilder::URLWithBase(base);
    builder.appendComponent(prefix);
    builder.appendComponent(QStringLiteral("mac"));
    builder.appendComponent(QStringLiteral("/apps/"));
    builder.appendComponent(bundleIdentifier);
    builder.appendComponent(suffix);
    return builder;
}

KELURLRequest requestWithURL(const QUrl& url, double timeout, const QString& APIKey, const QByteArray& method) {
    KELURLRequest request;
    request.url = url;
    request.method = method;
    request.cachePolicy = KELURLRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = timeout;
    const QByteArray locale = headerValue(QLocale().name());
    request.setValue("User-Agent", userAgent);
    request.setValue("Accept", "application/json");
    request.setValue("Accept-Charset", "utf-8");
    request.setValue("Accept-Language", locale);
    request.setValue("Content-Language", locale);
    request.setValue("X-Faultline-Developer-Token", developerToken);
    request.setValue("X-Faultline-API-Client-Id", "com.faultline.mac");
    request.setValue("X-Faultline-API-Client-Display-Version", "3.7.0");
    request.setValue("X-Faultline-API-Client-Build-Version", "102");
    request.setValue("X-Faultline-API-Key", headerValue(APIKey));
    return request;
}

} // namespace FLTServiceRequest
