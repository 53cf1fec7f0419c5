#pragma once
// One request of the shared URL session: a plain value, safe to copy between threads.

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <utility>

namespace platform {

struct URLRequest {
    using Header = std::pair<QByteArray, QByteArray>;

    // A reply body larger than this fails with URLSession::ErrorDataLengthExceedsMaximum.
    static constexpr qint64 DefaultMaximumBodySize = 16 * 1024 * 1024;

    QUrl url;
    QByteArray method = "GET";
    QList<Header> headers;
    QByteArray body;
    // Seconds without any progress after which the request fails as timed out.
    double timeoutInterval = 60.0;
    qint64 maximumBodySize = DefaultMaximumBodySize;
    // When 0 or more: the transfer ends once this many body bytes have come, and the
    // task completes with them (and no error), so a server that sends more than was
    // asked for never costs more than this.
    qint64 stopAfterBytes = -1;

    URLRequest() = default;
    explicit URLRequest(QUrl url, double timeout = 60.0) : url(std::move(url)), timeoutInterval(timeout) {}

    // Replaces the header of that name (compared without regard to case), or adds it.
    void setValue(const QByteArray& value, const QByteArray& field);
};

// Header text as it may go on the wire: CR, LF and NUL become spaces, so that no name or
// value (a key from a remote configuration, a name from a reply) ends its header line
// early and starts one of its own.
[[nodiscard]] QByteArray headerTextForWire(QByteArray text);

} // namespace platform
