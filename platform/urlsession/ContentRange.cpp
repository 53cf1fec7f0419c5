/*
 * Cuts the value at the slash and then at the dash, reads each number with decimal(), and accepts
 * the result only when the numbers agree with each other.
 */
#include "platform/urlsession/ContentRange.h"

namespace platform {
namespace {

// A plain decimal of at most 18 digits (so it never overflows), or -1.
qint64 decimal(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<ContentRange> parseContentRange(const QByteArray& value) {
    const QByteArray trimmed = value.trimmed();
    if (!trimmed.startsWith("bytes "))
        return std::nullopt;
    const QByteArray rest = trimmed.mid(6).trimmed();
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    const QByteArray range = rest.left(slash);
    const QByteArray total = rest.mid(slash + 1);
    ContentRange result;
    // The star is tested first because decimal() answers -1 for bad text, the same value that
    // marks an unknown total.
    if (total != "*" && (result.total = decimal(total)) < 0)
        return std::nullopt;
    if (range == "*")
        return result.total >= 0 ? std::optional(result) : std::nullopt;
    const qsizetype dash = range.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    result.first = decimal(range.left(dash));
    result.last = decimal(range.mid(dash + 1));
    // A bad last number is -1 and so falls below any valid first.
    if (result.first < 0 || result.last < result.first)
        return std::nullopt;
    // The last byte is inclusive: "0-99/100" fits, "0-100/100" does not.
    if (result.total >= 0 && result.last >= result.total)
        return std::nullopt;
    return result;
}

} // namespace platform
