#pragma once
// The reader of an HTTP Content-Range header value ("bytes 0-99/1000",
// "bytes */1000"). Pure function: safe on any thread.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace platform {

struct ContentRange {
    // First and last byte of the part; both -1 for the "*" form of a 416.
    qint64 first = -1;
    qint64 last = -1;
    // The size of the whole file; -1 when the server wrote "*".
    qint64 total = -1;
};

// Nothing when the value is malformed: not "bytes", numbers that are not plain
// decimals or overflow, a last byte before the first, or a part that does not fit
// in the total.
[[nodiscard]] std::optional<ContentRange> parseContentRange(const QByteArray& value);

} // namespace platform
