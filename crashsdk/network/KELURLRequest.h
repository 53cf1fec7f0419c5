#pragma once
// A URL request and an HTTP response, as the kit's URL sessions take and give them.
// Plain values; any thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

using KELHeader = std::pair<QByteArray, QByteArray>;

// Header lists compared by name without regard to case; the first of a name is its value.
namespace KELHeaders {
[[nodiscard]] std::optional<QByteArray> value(const QList<KELHeader>& headers, const QByteArray& name);
} // namespace KELHeaders

struct KELURLRequest {
    enum class CachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };

    QUrl url;
    QByteArray method = "GET";
    QList<KELHeader> headers;
    QByteArray body;
    QString bodyFile; // when set, the body is streamed from this file
    double timeoutInterval = 60.0;
    CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy;

    [[nodiscard]] std::optional<QByteArray> value(const QByteArray& name) const {
        return KELHeaders::value(headers, name);
    }
    // Replaces every header of that name with one.
    void setValue(const QByteArray& name, const QByteArray& value);
    // Adds to a header already there (", " between the values), or sets it.
    void addValue(const QByteArray& name, const QByteArray& value);
};

struct KELHTTPURLResponse {
    QUrl url;
    int statusCode = 0;
    QList<KELHeader> headers;

    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const {
        return KELHeaders::value(headers, name);
    }
};

// A response, when there was one; only HTTP responses exist here.
using KELURLResponse = std::optional<KELHTTPURLResponse>;
