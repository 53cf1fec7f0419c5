/*
 * Turns a request line and headers into typed fields, then passes the body through a chain of
 * writers. Creation goes through make(), which constructs the object and calls initWithMethod(); a
 * refused header combination yields no request. For the body, prepareForWriting() builds the
 * chain, and performOpen(), performWriteData() and performClose() drive its head. The chain ends
 * in the request itself, so a subclass receives decoded bytes by overriding open(), writeData()
 * and close().
 */
#include "webserver/_WSInternalWebServerRequest.h"

#include "webserver/_WSInternalWebServerFunctions.h"
#include "webserver/_WSInternalWebServerGZipDecoder.h"
#include "webserver/_WSInternalWebServerLog.h"

using namespace Qt::StringLiterals;

qint64 _WSInternalWebServerLenientInteger(const QString& text) {
    qsizetype pos = 0;
    while (pos < text.size() && text.at(pos).isSpace())
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == u'+' || text.at(pos) == u'-')) {
        negative = text.at(pos) == u'-';
        ++pos;
    }
    // Digits are gathered unsigned and the sign is applied at the end, so " -12abc" gives -12.
    quint64 value = 0;
    bool overflow = false;
    for (; pos < text.size() && text.at(pos) >= u'0' && text.at(pos) <= u'9'; ++pos) {
        const quint64 digit = text.at(pos).unicode() - u'0';
        // Checks before multiplying, so the value never passes INT64_MAX. With 922337203685477580
        // gathered so far, a digit 7 still fits exactly, while an 8 lowers the bound to
        // 922337203685477579 and sets the flag.
        if (value > (static_cast<quint64>(INT64_MAX) - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    if (overflow)
        return negative ? INT64_MIN : INT64_MAX;
    return negative ? -static_cast<qint64>(value) : static_cast<qint64>(value);
}

std::shared_ptr<_WSInternalWebServerRequest>
_WSInternalWebServerRequest::create(const QString& method, const QUrl& url,
                                    const _WSInternalWebServerHeaderFields& headers, const QString& path,
                                    const _WSInternalWebServerFormFields& query) {
    // The initialiser is virtual and runs after construction has finished, so a subclass's
    // override is reached; a constructor could not do that.
    return make<_WSInternalWebServerRequest>(method, url, headers, path, query);
}

_WSInternalWebServerRequest::~_WSInternalWebServerRequest() = default;

bool _WSInternalWebServerRequest::initWithMethod(const QString& method, const QUrl& url,
                                                 const _WSInternalWebServerHeaderFields& headers,
                                                 const QString& path,
                                                 const _WSInternalWebServerFormFields& query) {
    m_method = method;
    m_url = url;
    m_headers = headers;
    m_path = path;
    m_query = query;

    m_type = _WSInternalWebServerCanonicalHeaderValue(headers.value(u"Content-Type"_s));
    m_chunked =
        _WSInternalWebServerCanonicalHeaderValue(headers.value(u"Transfer-Encoding"_s)) == u"chunked"_s;
    // A body is recognised by its content type, so a length or chunked encoding without one gets a
    // generic type here. Even "Content-Length: 0" therefore makes hasBody() true.
    if (const auto lengthHeader = headers.value(u"Content-Length"_s)) {
        const qint64 length = _WSInternalWebServerLenientInteger(*lengthHeader);
        if (length < 0 || m_chunked)
            return false;
        m_length = static_cast<quint64>(length);
        if (!m_type)
            m_type = u"application/octet-stream"_s;
    } else if (m_chunked) {
        if (!m_type)
            m_type = u"application/octet-stream"_s;
        // kWSMaxLength marks a length that is not known in advance.
        m_length = kWSMaxLength;
    } else {
        // A content type announces a body, but nothing here says where it would end, so the
        // request is refused.
        if (m_type)
            return false;
        m_length = kWSMaxLength;
    }

    if (const auto modifiedSince = headers.value(u"If-Modified-Since"_s))
        m_modifiedSince = _WSInternalWebServerDateFromHTTPDate(*modifiedSince);
    m_noneMatch = headers.value(u"If-None-Match"_s);
    // Reads m_headers and names m_url in its warning, so both must be set by now.
    parseRange();
    const auto acceptEncoding = headers.value(u"Accept-Encoding"_s);
    // A request without the header counts as accepting gzip.
    m_gzipAccepted = !acceptEncoding || acceptEncoding->contains(u"gzip"_s);
    return true;
}

// Leaves m_range in one of three forms: start and length, start with kWSMaxLength for "to the
// end", or kWSMaxLength with a length for "the last bytes". Several ranges in one header are not
// supported and leave it unset.
void _WSInternalWebServerRequest::parseRange() {
    const auto range = _WSInternalWebServerCanonicalHeaderValue(m_headers.value(u"Range"_s));
    if (!range)
        return;
    if (range->startsWith(u"bytes="_s)) {
        const QStringList ranges = range->mid(6).split(u',');
        const QStringList parts = ranges.size() == 1 ? ranges.first().split(u'-') : QStringList();
        if (parts.size() == 2) {
            const QString& first = parts.at(0);
            const QString& last = parts.at(1);
            const qint64 start = _WSInternalWebServerLenientInteger(first);
            const qint64 end = _WSInternalWebServerLenientInteger(last);
            // "bytes=0-499" gives start 0 and length 500, as both ends are inclusive. Excluding
            // INT64_MAX keeps end - start + 1 from overflowing when start is 0; such a range is
            // treated as open-ended below.
            if (!first.isEmpty() && start >= 0 && !last.isEmpty() && end >= start && end < INT64_MAX) {
                m_range = {static_cast<quint64>(start), static_cast<quint64>(end - start + 1)};
            } else if (!first.isEmpty() && start >= 0) {
                // "bytes=500-" has an empty second part and gives start 500 with no fixed length.
                m_range = {static_cast<quint64>(start), kWSMaxLength};
            } else if (!last.isEmpty() && end > 0) {
                // "bytes=-200" splits into an empty first part and "200", meaning the last 200
                // bytes. A suffix of zero bytes is not accepted.
                m_range = {kWSMaxLength, static_cast<quint64>(end)};
            }
        }
    }
    // A range that cannot be used is only logged; the request itself stays valid.
    if (!hasByteRange()) {
        WS_LOG_WARNING(u"Failed to parse 'Range' header \"%1\" for url: %2"_s.arg(*range, m_url.toString()));
    }
}

void _WSInternalWebServerRequest::setAttribute(const QVariant& value, const QString& key) {
    if (value.isNull())
        m_attributes.remove(key);
    else
        m_attributes.insert(key, value);
}

bool _WSInternalWebServerRequest::open(std::optional<platform::Error>*) {
    return true;
}

bool _WSInternalWebServerRequest::writeData(const QByteArray&, std::optional<platform::Error>*) {
    return true;
}

bool _WSInternalWebServerRequest::close(std::optional<platform::Error>*) {
    return true;
}

// Must run before performOpen(). Otherwise m_writer still points at the request, and a gzip body
// would reach it undecoded.
void _WSInternalWebServerRequest::prepareForWriting() {
    m_writer = this;
    if (_WSInternalWebServerCanonicalHeaderValue(m_headers.value(u"Content-Encoding"_s)) == u"gzip"_s) {
        // The decoder is given the current head as its target, so it must be built before m_writer
        // moves on to it. m_writer does not own the decoder; m_decoders keeps it alive, and moving
        // the unique_ptr leaves the object's address unchanged.
        auto decoder = std::make_unique<_WSInternalWebServerGZipDecoder>(this, m_writer);
        m_writer = decoder.get();
        m_decoders.push_back(std::move(decoder));
    }
}

// A request can be opened once. A second call fails without filling in the error, and a failed
// first attempt cannot be repeated.
bool _WSInternalWebServerRequest::performOpen(std::optional<platform::Error>* error) {
    if (m_opened)
        return false;
    m_opened = true;
    return m_writer->open(error);
}

bool _WSInternalWebServerRequest::performWriteData(const QByteArray& data,
                                                   std::optional<platform::Error>* error) {
    return m_writer->writeData(data, error);
}

bool _WSInternalWebServerRequest::performClose(std::optional<platform::Error>* error) {
    return m_writer->close(error);
}

QString _WSInternalWebServerRequest::description() const {
    QString text = u"%1 %2"_s.arg(m_method, m_path);
    for (auto it = m_query.cbegin(); it != m_query.cend(); ++it)
        text += u"\n  %1 = %2"_s.arg(it.key(), it.value());
    return text + u'\n' + _WSInternalWebServerHeaderLines(m_headers);
}
