/*
 * Turns the raw bytes of a request head into a _WSInternalWebServerRequestHead, and a ResponseHead
 * into bytes for the wire. parseRequestHead() cuts the block at each CRLF, gives the first line to
 * parseRequestLine() and the others to addField(), and yields nothing at the first line that does
 * not fit. The target is kept as received; url(), rawPath() and rawQuery() work from it on each
 * call. serialize() writes status line, fields and body in one pass, turning line breaks in names
 * and values into spaces.
 */
#include "webserver/_WSInternalWebServerHTTPMessage.h"

#include <QStringDecoder>

#include <cstring>

using namespace Qt::StringLiterals;

namespace _WSInternalWebServerHTTPMessage {

namespace {

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// The emptiness test is needed because all_of() is true for no characters at all.
bool isToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// The cast matters where char is signed: a byte such as 0xE9 would be negative and fail the 0x20
// test. Bytes from 0x80 up are let through for decodeFieldValue() to interpret.
bool isFieldValueChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

QString decodeFieldValue(QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end count as an error. decode() returns a lazy
    // object and the conversion to QString does the work, so hasError() has a meaning only after
    // that. A lone 0xE9 is not valid UTF-8 and is read as Latin-1 instead.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

// Strips only spaces and tabs, so another control character at either end stays and makes
// addField() refuse the line.
QByteArrayView trimmedOWS(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

bool parseRequestLine(QByteArrayView line, _WSInternalWebServerRequestHead& head) {
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    // With "GET /a HTTP/1.1" the spaces are at 3 and 6, and the target is the 2 bytes from 4. A
    // single space or an empty target fails here; a third space lands inside the target and is
    // refused by the byte test below.
    if (first <= 0 || last <= first + 1)
        return false;
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, last - first - 1);
    const QByteArrayView version = line.sliced(last + 1);
    if (!isToken(method))
        return false;
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return false;
    }
    // The size is tested first so that at(7) exists; minor versions 0 to 9 pass.
    if (version.size() != 8 || !version.startsWith("HTTP/1.") || version.at(7) < '0' || version.at(7) > '9')
        return false;
    head.method = QString::fromLatin1(method);
    head.target = target.toByteArray();
    head.version = QString::fromLatin1(version);
    return true;
}

bool addField(QByteArrayView line, _WSInternalWebServerRequestHead& head) {
    const qsizetype colon = line.indexOf(':');
    // A space before the colon, as in "Host : a", fails too, because a space is not a token
    // character.
    if (colon <= 0 || !isToken(line.first(colon)))
        return false;
    const QByteArrayView value = trimmedOWS(line.sliced(colon + 1));
    if (!std::all_of(value.begin(), value.end(), isFieldValueChar))
        return false;
    const QString name = QString::fromLatin1(line.first(colon));
    const QString text = decodeFieldValue(value);
    const std::optional<QString> existing = head.headers.value(name);
    if (!existing) {
        head.headers.set(name, text);
    } else if (name.compare(u"Content-Length"_s, Qt::CaseInsensitive) == 0) {
        // Two different lengths make the body's end ambiguous: refuse the request.
        return *existing == text;
    } else {
        head.headers.set(name, *existing + u", "_s + text);
    }
    return true;
}

} // namespace

std::optional<_WSInternalWebServerRequestHead> parseRequestHead(QByteArrayView bytes) {
    if (!bytes.endsWith("\r\n\r\n"))
        return std::nullopt;
    bytes.chop(4);
    _WSInternalWebServerRequestHead head;
    qsizetype position = 0;
    bool firstLine = true;
    // With both final CRLFs removed, the last line ends at bytes.size(). The test is <= so that an
    // empty block still runs once and fails as a request line, rather than giving an empty head.
    while (position <= bytes.size()) {
        qsizetype end = bytes.indexOf("\r\n", position);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line = bytes.sliced(position, end - position);
        position = end + 2;
        if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
            return std::nullopt; // bare line breaks are not line ends here
        if (firstLine) {
            if (!parseRequestLine(line, head))
                return std::nullopt;
            firstLine = false;
        } else if (line.startsWith(' ') || line.startsWith('\t') || !addField(line, head)) {
            return std::nullopt; // folded or malformed field
        }
    }
    return head;
}

QByteArray reasonPhrase(int statusCode) {
    switch (statusCode) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    default:
        // Codes in range without a case, such as 418, give "Unknown"; those outside 100 to 599
        // give an empty phrase.
        return statusCode >= 100 && statusCode < 600 ? "Unknown" : "";
    }
}

// Replaces in place: the field keeps its position and first spelling, so "content-type" set after
// "Content-Type" changes only the value.
void ResponseHead::setValue(const QString& name, const QString& value) {
    for (auto& field : m_fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
            field.second = value;
            return;
        }
    }
    m_fields.append({name, value});
}

std::optional<QString> ResponseHead::value(const QString& name) const {
    for (const auto& field : m_fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return std::nullopt;
}

QByteArray ResponseHead::serialize(QByteArrayView body) const {
    // Written into one buffer sized for the worst case: the head is written for every answer.
    const QByteArray status = QByteArray::number(m_statusCode);
    const QByteArray reason = reasonPhrase(m_statusCode);
    // The terms are "HTTP/1.1 ", the status, a space, the reason, its CRLF, the closing blank line
    // and the body. put() does not check for room, so whatever is added to the output must be
    // counted here too.
    qsizetype bound = 9 + status.size() + 1 + reason.size() + 2 + 2 + body.size();
    for (const auto& [name, value] : m_fields)
        bound += name.size() + 2 + 3 * value.size() + 2; // UTF-8 takes at most 3 bytes per unit
    QByteArray bytes(bound, Qt::Uninitialized);
    char* out = bytes.data();
    const auto put = [&out](const char* from, qsizetype length) {
        std::memcpy(out, from, static_cast<std::size_t>(length));
        out += length;
    };
    put("HTTP/1.1 ", 9);
    put(status.constData(), status.size());
    *out++ = ' ';
    put(reason.constData(), reason.size());
    put("\r\n", 2);
    for (const auto& [name, value] : m_fields) {
        for (const QChar c : name) {
            // A line break or colon would end the name early, so each becomes a space: "A:B" goes
            // out as "A B". Characters beyond Latin-1 become "?", which keeps one byte per
            // character as the bound assumes.
            const char latin1 = c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?';
            *out++ = latin1 == '\r' || latin1 == '\n' || latin1 == ':' ? ' ' : latin1;
        }
        put(": ", 2);
        bool ascii = true;
        for (const QChar c : value)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            for (const QChar c : value) {
                const char byte = static_cast<char>(c.unicode());
                *out++ = byte == '\r' || byte == '\n' ? ' ' : byte;
            }
        } else {
            const QByteArray text = value.toUtf8();
            for (const char byte : text)
                *out++ = byte == '\r' || byte == '\n' ? ' ' : byte;
        }
        put("\r\n", 2);
    }
    put("\r\n", 2);
    // An empty view may hold a null pointer, which memcpy must not be given even for length 0.
    if (!body.isEmpty())
        put(body.data(), body.size());
    // Drops the unused part of the bound: a value "gzip" was counted as 12 bytes and took 4.
    bytes.truncate(out - bytes.constData());
    return bytes;
}

} // namespace _WSInternalWebServerHTTPMessage

QUrl _WSInternalWebServerRequestHead::url() const {
    return QUrl::fromEncoded(target, QUrl::StrictMode);
}

QString _WSInternalWebServerRequestHead::rawPath() const {
    // Cut by hand because QUrl would take the start of "//a/b" for a host name. Escapes stay as
    // they are: "/a%20b?x=1" gives "/a%20b".
    if (target.startsWith('/')) {
        qsizetype end = target.size();
        for (const char stop : {'?', '#'}) {
            const qsizetype index = target.indexOf(stop);
            if (index >= 0)
                end = std::min(end, index);
        }
        return QString::fromLatin1(target.left(end));
    }
    if (target == "*")
        return u"*"_s;
    const QUrl absolute = url();
    return absolute.isValid() ? absolute.path(QUrl::FullyEncoded) : QString();
}

std::optional<QString> _WSInternalWebServerRequestHead::rawQuery() const {
    QByteArray rest = target;
    // The fragment goes first, so a "?" behind "#" starts no query: "/a#b?c" has none. "/a?" gives
    // an empty string, while "/a" gives nothing.
    const qsizetype hash = rest.indexOf('#');
    if (hash >= 0)
        rest.truncate(hash);
    const qsizetype question = rest.indexOf('?');
    if (question < 0)
        return std::nullopt;
    return QString::fromLatin1(rest.mid(question + 1));
}
