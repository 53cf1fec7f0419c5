/*
 * Supplies the status, headers and body of an answer, with an empty body unless a subclass
 * overrides the reader methods. Reading mirrors the request's writer chain: prepareForReading()
 * picks the head, performOpen() opens it, performReadDataWithCompletion() pulls chunks and
 * performClose() ends it. When gzip is enabled, the encoder is the head and draws its input from
 * the response.
 */
#include "webserver/_WSInternalWebServerResponse.h"

#include "webserver/_WSInternalWebServerGZipEncoder.h"

using namespace Qt::StringLiterals;

_WSInternalWebServerResponse::_WSInternalWebServerResponse(qint64 statusCode)
    : m_status(statusCode) {}

// Status 307 makes the client repeat the same method at the new address. The location is written
// in its percent-encoded form, which keeps the header value ASCII.
_WSInternalWebServerResponse::_WSInternalWebServerResponse(const QUrl& location, bool permanent)
    : m_status(permanent ? 301 : 307) {
    m_headers.set(u"Location"_s, QString::fromUtf8(location.toEncoded()));
}

_WSInternalWebServerResponse::~_WSInternalWebServerResponse() = default;

_WSInternalWebServerResponsePtr _WSInternalWebServerResponse::response() {
    return std::make_shared<_WSInternalWebServerResponse>();
}

_WSInternalWebServerResponsePtr _WSInternalWebServerResponse::responseWithStatusCode(qint64 statusCode) {
    return std::make_shared<_WSInternalWebServerResponse>(statusCode);
}

_WSInternalWebServerResponsePtr _WSInternalWebServerResponse::responseWithRedirect(const QUrl& location,
                                                                                   bool permanent) {
    return std::make_shared<_WSInternalWebServerResponse>(location, permanent);
}

void _WSInternalWebServerResponse::setValue(const std::optional<QString>& value,
                                            const QString& additionalHeader) {
    if (value)
        m_headers.set(additionalHeader, *value);
    else
        m_headers.remove(additionalHeader);
}

bool _WSInternalWebServerResponse::open(std::optional<platform::Error>*) {
    return true;
}

// An empty chunk means the end of the body, whereas an empty optional would mean failure.
std::optional<QByteArray> _WSInternalWebServerResponse::readData(std::optional<platform::Error>*) {
    return QByteArray();
}

void _WSInternalWebServerResponse::close() {}

// The gzip setting is read only here, so changing it later does not alter the chain.
void _WSInternalWebServerResponse::prepareForReading() {
    m_reader = this;
    if (m_gzipped) {
        auto encoder = std::make_unique<_WSInternalWebServerGZipEncoder>(this, m_reader);
        // Taken before the move below empties the local pointer; m_encoders then owns the encoder.
        m_reader = encoder.get();
        m_encoders.push_back(std::move(encoder));
    }
}

bool _WSInternalWebServerResponse::performOpen(std::optional<platform::Error>* error) {
    if (m_opened)
        return false;
    m_opened = true;
    return m_reader->open(error);
}

// Asks for an asynchronous read first. A reader that returns false must not have called the
// completion, or it would run twice. In the fallback it runs before this method returns, so a
// completion that starts the next read straight away nests the calls.
void _WSInternalWebServerResponse::performReadDataWithCompletion(const ReadCompletion& completion) {
    if (m_reader->asyncReadDataWithCompletion(completion))
        return;
    std::optional<platform::Error> error;
    std::optional<QByteArray> data = m_reader->readData(&error);
    completion(std::move(data), std::move(error));
}

void _WSInternalWebServerResponse::performClose() {
    m_reader->close();
}

QString _WSInternalWebServerResponse::description() const {
    QString text = u"Status Code = %1"_s.arg(m_status);
    if (m_type)
        text += u"\nContent Type = %1"_s.arg(*m_type);
    // kWSMaxLength stands for an unset length, so no number is printed for it.
    if (m_length != kWSMaxLength)
        text += u"\nContent Length = %1"_s.arg(m_length);
    text += u"\nCache Control Max Age = %1"_s.arg(m_maxAge);
    if (m_lastModified)
        text += u"\nLast Modified Date = %1"_s.arg(m_lastModified->toString(Qt::ISODate));
    if (m_eTag)
        text += u"\nETag = %1"_s.arg(*m_eTag);
    if (!m_headers.isEmpty())
        text += u'\n' + _WSInternalWebServerHeaderLines(m_headers);
    return text;
}
