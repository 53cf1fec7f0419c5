#pragma once
// The metadata of a finished load: final URL, HTTP status and header fields. A plain
// value, safe to copy between threads.

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <utility>

namespace platform {

struct URLResponse {
    QUrl url;
    // The HTTP status; -1 for a response that did not come over HTTP.
    int statusCode = -1;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // The Content-Length the server declared, or -1 when it gave none.
    qint64 expectedContentLength = -1;

    [[nodiscard]] bool isHTTPResponse() const { return statusCode >= 0; }
    // The value of the first header of that name (compared without regard to case),
    // or an empty array.
    [[nodiscard]] QByteArray valueForHTTPHeaderField(const QByteArray& name) const;
};

} // namespace platform
