/*
 * Builds replies whose whole body already sits in memory and hands it out in one piece. The text,
 * HTML, template and JSON constructors turn their input into bytes with a content type and end in
 * responseWithData, so type and length are set in one place, the constructor. Any step that cannot
 * produce a body gives a null pointer instead of an empty reply.
 */
#include "webserver/_WSInternalWebServerDataResponse.h"

#include "platform/foundation/Json.h"
#include "webserver/_WSInternalWebServerFunctions.h"

#include <QFile>

using namespace Qt::StringLiterals;

_WSInternalWebServerDataResponse::_WSInternalWebServerDataResponse(const QByteArray& data,
                                                                   const QString& contentType)
    : m_data(data) {
    setContentType(contentType);
    setContentLength(static_cast<quint64>(data.size()));
}

std::shared_ptr<_WSInternalWebServerDataResponse>
_WSInternalWebServerDataResponse::responseWithData(const std::optional<QByteArray>& data,
                                                   const QString& contentType) {
    // Missing data and empty data differ: an empty array still makes a response, with length 0.
    if (!data)
        return nullptr;
    return std::make_shared<_WSInternalWebServerDataResponse>(*data, contentType);
}

std::shared_ptr<_WSInternalWebServerDataResponse>
_WSInternalWebServerDataResponse::responseWithText(const QString& text) {
    return responseWithData(text.toUtf8(), u"text/plain; charset=utf-8"_s);
}

std::shared_ptr<_WSInternalWebServerDataResponse>
_WSInternalWebServerDataResponse::responseWithHTML(const QString& html) {
    return responseWithData(html.toUtf8(), u"text/html; charset=utf-8"_s);
}

std::shared_ptr<_WSInternalWebServerDataResponse>
_WSInternalWebServerDataResponse::responseWithHTMLTemplate(const QString& path,
                                                           const QMap<QString, QString>& variables) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // Strict decoding: one malformed byte sequence in the template gives no response at all.
    std::optional<QString> html = _WSInternalWebServerStringEncoding().decode(file.readAll());
    if (!html)
        return nullptr;
    // Variables are applied in key order, each over the text left by the one before. With A =
    // "%B%" and B = "x", "%A%" therefore ends as "x". Values go in verbatim, so the caller escapes
    // what must not act as markup.
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        html->replace(u'%' + it.key() + u'%', it.value());
    return responseWithHTML(*html);
}

std::shared_ptr<_WSInternalWebServerDataResponse>
_WSInternalWebServerDataResponse::responseWithJSONObject(const QVariant& object) {
    return responseWithJSONObject(object, u"application/json"_s);
}

std::shared_ptr<_WSInternalWebServerDataResponse>
_WSInternalWebServerDataResponse::responseWithJSONObject(const QVariant& object, const QString& contentType) {
    // Only an object or an array makes a JSON document, as the reader expects.
    const int type = object.typeId();
    if (type != QMetaType::QVariantMap && type != QMetaType::QVariantHash &&
        type != QMetaType::QVariantList && type != QMetaType::QStringList)
        return nullptr;
    const QByteArray json = platform::Json::write(object);
    // Even an empty array or object is written as two characters, so no output means that the
    // writer failed.
    if (json.isEmpty())
        return nullptr;
    return responseWithData(json, contentType);
}

std::optional<QByteArray> _WSInternalWebServerDataResponse::readData(std::optional<platform::Error>*) {
    if (m_done)
        return QByteArray();
    // The flag, not the data, marks the end, because data() and description() still need the bytes
    // after sending. It is not reset here, so a response yields its body once.
    m_done = true;
    return m_data;
}

QString _WSInternalWebServerDataResponse::description() const {
    return _WSInternalWebServerResponse::description() + u"\n\n"_s +
           _WSInternalWebServerDataSummary(m_data, contentType().value_or(QString()));
}
