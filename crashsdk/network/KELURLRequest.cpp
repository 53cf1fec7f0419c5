/*
 * Looks up and edits headers kept as an ordered list, matching names without regard to case.
 */
#include "crashsdk/network/KELURLRequest.h"

namespace KELHeaders {

std::optional<QByteArray> value(const QList<KELHeader>& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace KELHeaders

// The new header goes to the end with the spelling given here, even when it replaces an earlier
// one.
void KELURLRequest::setValue(const QByteArray& name, const QByteArray& value) {
    headers.removeIf([&](const KELHeader& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

void KELURLRequest::addValue(const QByteArray& name, const QByteArray& value) {
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            // Only the first match grows, and it keeps its spelling.
            header.second += ", " + value;
            return;
        }
    }
    headers.append({name, value});
}
