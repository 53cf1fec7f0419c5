#pragma once
// The HTTP/1.1 wire format of the server: parsing a request head strictly and writing a
// response head. Pure functions, safe on any thread.

#include "webserver/_WSInternalWebServerTypes.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

struct _WSInternalWebServerRequestHead {
    QString method;
    QByteArray target; // as received
    QString version;
    _WSInternalWebServerHeaderFields headers;

    // The request URL (relative for the usual origin-form target); invalid when unusable.
    QUrl url() const;
    // The target's path, still percent-escaped, and its query string (none without "?").
    QString rawPath() const;
    std::optional<QString> rawQuery() const;
};

namespace _WSInternalWebServerHTTPMessage {

// Parses a request head that ends with CR LF CR LF. Nothing for a malformed request line,
// a malformed or folded header line, control characters, or conflicting Content-Length fields.
std::optional<_WSInternalWebServerRequestHead> parseRequestHead(QByteArrayView bytes);

// The standard reason phrase of a status code.
QByteArray reasonPhrase(int statusCode);

// An ordered list of response header fields; setting a name again replaces its value in place.
class ResponseHead {
public:
    explicit ResponseHead(int statusCode)
        : m_statusCode(statusCode) {
        m_fields.reserve(12); // an answer's usual fields, without growing the list
    }
    void setValue(const QString& name, const QString& value);
    int statusCode() const { return m_statusCode; }
    std::optional<QString> value(const QString& name) const;
    // Status line, fields and the empty line, then `body` when given. CR and LF inside
    // values become spaces.
    QByteArray serialize(QByteArrayView body = {}) const;

private:
    int m_statusCode;
    QList<QPair<QString, QString>> m_fields;
};

} // namespace _WSInternalWebServerHTTPMessage
