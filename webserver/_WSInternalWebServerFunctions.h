#pragma once
// Free functions shared by the embedded HTTP server: HTTP dates, header-value parsing,
// charsets and MIME types, URL escaping, URL-encoded forms, socket-address text, the
// primary address and MD5. Every function is safe to call from any thread.

#include "webserver/_WSInternalWebServerTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// A string encoding named by an IANA charset; decodes bytes strictly.
class _WSInternalWebServerStringEncoding {
public:
    _WSInternalWebServerStringEncoding() = default; // UTF-8
    // The encoding of `charset`, or none when the platform does not know the name.
    static std::optional<_WSInternalWebServerStringEncoding> fromCharset(const QString& charset);

    const QByteArray& name() const { return m_name; }
    // The text, or none when the bytes are not valid in this encoding.
    std::optional<QString> decode(const QByteArray& bytes) const;
    bool operator==(const _WSInternalWebServerStringEncoding&) const = default;

private:
    explicit _WSInternalWebServerStringEncoding(QByteArray name)
        : m_name(std::move(name)) {}
    QByteArray m_name = "UTF-8";
};

// Kept for callers that prepare the date functions first; they need no set-up, so it does nothing.
void _WSInternalWebServerPrepareDateFormatters();

std::optional<QString> _WSInternalWebServerCanonicalHeaderValue(const std::optional<QString>& value);
QString _WSInternalWebServerHeaderValueWithoutParameters(const QString& value);
std::optional<QString> _WSInternalWebServerHeaderParameterValue(const QString& value, const QString& name);
_WSInternalWebServerStringEncoding
_WSInternalWebServerEncodingForCharset(const std::optional<QString>& charset);

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the locale and time zone.
QString _WSInternalWebServerHTTPDateString(const QDateTime& date);
std::optional<QDateTime> _WSInternalWebServerDateFromHTTPDate(const QString& string);
// "1994-11-06T08:49:37+00:00".
QString _WSInternalWebServerISODateString(const QDateTime& date);
std::optional<QDateTime> _WSInternalWebServerDateFromISODate(const QString& string);

// `data` decoded with the charset parameter of `contentType` (UTF-8 without one, or for a
// name the platform does not know); nothing when the bytes are not valid in it.
std::optional<QString> _WSInternalWebServerDecodeText(const QByteArray& data, const QString& contentType);

bool _WSInternalWebServerIsTextualType(const QString& contentType);
QString _WSInternalWebServerDataSummary(const QByteArray& data, const QString& contentType);
QString _WSInternalWebServerMimeTypeForExtension(const QString& extension);

// The value of a hexadecimal digit of either case, or -1.
int _WSInternalWebServerHexDigitValue(char c);
QString _WSInternalWebServerPercentEscapedString(const QString& string);
std::optional<QString> _WSInternalWebServerPercentUnescapedString(const QString& string);
// The same over bytes: escapes each byte that is not kept; unescapes to the bytes the escapes
// stand for, valid UTF-8 or not (nothing when an escape is malformed).
QString _WSInternalWebServerPercentEscapedBytes(const QByteArray& bytes);
std::optional<QByteArray> _WSInternalWebServerPercentUnescapedBytes(const QString& string);
_WSInternalWebServerFormFields _WSInternalWebServerFormFieldsFromString(const QString& string);

// Numeric host text of a socket address held whole in `address`, with ":port" when asked.
std::optional<QString> _WSInternalWebServerAddressString(const QByteArray& address, bool includeService);
// The address of the interface that carries the default IPv4 route, else of the loopback interface.
std::optional<QString> _WSInternalWebServerPrimaryAddress(bool useIPv6);
// 32 lower-case hex digits of the MD5 digest of the UTF-8 bytes of `string`.
QString _WSInternalWebServerMD5HexDigest(const QString& string);

// Text with & < > " ' replaced by their HTML character references.
QString _WSInternalWebServerEscapeHTML(const QString& text);
