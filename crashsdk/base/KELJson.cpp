#include "crashsdk/base/KELJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

namespace KELJson {

std::optional<QVariant> parse(const QByteArray& bytes, KELError* error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull()) {
        if (error) {
            *error = KELError{u"NSCocoaErrorDomain"_s, 3840,
                              {{u"NSLocalizedDescription"_s, u"The data couldn't be read because it isn't in the "
                                                             u"correct format (%1 at offset %2)."_s
                                                                 .arg(parseError.errorString())
                                                                 .arg(parseError.offset)}}};
        }
        return std::nullopt;
    }
    if (document.isObject())
        return document.object().toVariantMap();
    return document.array().toVariantList();
}

QByteArray compact(const QVariant& value) {
    const QJsonDocument document = value.typeId() == QMetaType::QVariantList
                                       ? QJsonDocument(QJsonArray::fromVariantList(value.toList()))
                                       : QJsonDocument(QJsonObject::fromVariantMap(value.toMap()));
    return document.toJson(QJsonDocument::Compact);
}

} // namespace KELJson
