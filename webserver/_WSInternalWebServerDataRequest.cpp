/*
 * Collects a request body in memory and offers it as text or JSON. The calls must come in the
 * order open(), any number of writeData(), close(). The size limit is checked against the declared
 * length in open() and against the real size at each write, which also covers bodies of undeclared
 * length. text() and jsonObject() decode on first use and keep the result, so call them only once
 * the body is complete.
 */
#include "webserver/_WSInternalWebServerDataRequest.h"

#include "platform/foundation/Json.h"
#include "webserver/_WSInternalWebServerFunctions.h"

using namespace Qt::StringLiterals;

namespace {
// A declared length is only a hint: the buffer never starts larger than this.
constexpr quint64 kMaximumInitialCapacity = 65536;
} // namespace

std::shared_ptr<_WSInternalWebServerDataRequest>
_WSInternalWebServerDataRequest::create(const QString& method, const QUrl& url,
                                        const _WSInternalWebServerHeaderFields& headers, const QString& path,
                                        const _WSInternalWebServerFormFields& query) {
    return make<_WSInternalWebServerDataRequest>(method, url, headers, path, query);
}

bool _WSInternalWebServerDataRequest::open(std::optional<platform::Error>* error) {
    // kWSMaxLength marks an undeclared length and is exempt here; a declared length over the limit
    // is refused before any data is stored.
    if (contentLength() != kWSMaxLength && contentLength() > maximumBodySize()) {
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakeBodyTooLargeError());
        return false;
    }
    m_data.clear();
    // A declared 500 bytes reserves 500, a declared 10 MB only 65536; append() grows the buffer as
    // data really arrives.
    if (contentLength() != kWSMaxLength)
        m_data.reserve(static_cast<qsizetype>(std::min(contentLength(), kMaximumInitialCapacity)));
    m_dataCreated = true;
    return true;
}

bool _WSInternalWebServerDataRequest::writeData(const QByteArray& data,
                                                std::optional<platform::Error>* error) {
    // Checked before appending, so a refused piece leaves m_data unchanged; a body exactly at the
    // limit is accepted.
    if (static_cast<quint64>(m_data.size()) + static_cast<quint64>(data.size()) > maximumBodySize()) {
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakeBodyTooLargeError());
        return false;
    }
    m_data.append(data);
    return true;
}

bool _WSInternalWebServerDataRequest::close(std::optional<platform::Error>*) {
    return true;
}

std::optional<QString> _WSInternalWebServerDataRequest::text() {
    if (!m_text) {
        const QString type = contentType().value_or(QString());
        if (type.startsWith(u"text/"_s)) {
            m_text = _WSInternalWebServerDecodeText(m_data, type);
        } else {
            return std::nullopt;
        }
    }
    return *m_text;
}

std::optional<QVariant> _WSInternalWebServerDataRequest::jsonObject() {
    if (!m_jsonObject) {
        const QString mimeType =
            _WSInternalWebServerHeaderValueWithoutParameters(contentType().value_or(QString()));
        // Parameters are already stripped, so "application/json; charset=utf-8" matches too.
        if (mimeType != u"application/json"_s && mimeType != u"text/json"_s &&
            mimeType != u"text/javascript"_s)
            return std::nullopt;
        // Our reader, not QJsonDocument: it keeps 64-bit integers exact and bounds the
        // nesting of a body that came from the network.
        m_jsonObject = platform::Json::parse(m_data);
    }
    return *m_jsonObject;
}

QString _WSInternalWebServerDataRequest::description() const {
    QString text = _WSInternalWebServerRequest::description();
    // Tells an opened but empty body, which is still summarised, from one never opened.
    if (m_dataCreated)
        text += u"\n\n"_s + _WSInternalWebServerDataSummary(m_data, contentType().value_or(QString()));
    return text;
}
