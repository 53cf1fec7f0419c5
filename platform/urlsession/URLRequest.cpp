/*
 * Looks up and replaces header fields by scanning their list without regard to case, and blanks
 * the bytes that could break a header line.
 */
#include "platform/urlsession/URLRequest.h"
#include "platform/urlsession/URLResponse.h"

namespace platform {

void URLRequest::setValue(const QByteArray& value, const QByteArray& field) {
    for (Header& header : headers) {
        if (header.first.compare(field, Qt::CaseInsensitive) == 0) {
            // Ends at the first match, so a later duplicate put into the list directly stays.
            header.second = value;
            return;
        }
    }
    headers.append({field, value});
}

QByteArray headerTextForWire(QByteArray text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    return text;
}

QByteArray URLResponse::valueForHTTPHeaderField(const QByteArray& name) const {
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

} // namespace platform
