/*
 * Turns the bytes of a beta answer into a URL with a version text, or into nothing plus an error.
 * Data passes from updateWithData through betaUpdateWithDictionary to fromDictionary: size check,
 * JSON parse, then field checks. The first step that fails ends the path. The prompt texts need no
 * update object.
 */
#include "crashsdk/reports/FLTBetaUpdate.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/keel/KELApplication.h"

#include <QJsonDocument>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

std::optional<FLTBetaUpdate> FLTBetaUpdate::fromDictionary(const QVariant& object) {
    if (object.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = object.toMap();
    const QVariant url = map.value(u"url"_s);
    // A missing key gives an invalid variant, so an absent url and one that is not text are
    // refused alike.
    if (url.typeId() != QMetaType::QString)
        return std::nullopt;
    FLTBetaUpdate update;
    update.url = QUrl(url.toString(), QUrl::StrictMode);
    if (!update.url.isValid() || update.url.isEmpty())
        return std::nullopt;
    // The version is optional: without the key it stays empty and the update still counts.
    update.version = map.value(u"version_string"_s).toString();
    return update;
}

std::optional<FLTBetaUpdate> FLTBetaUpdate::betaUpdateWithDictionary(const QVariant& object, KELOptionalError* error) {
    std::optional<FLTBetaUpdate> update = fromDictionary(object);
    if (!update && error)
        *error = KELError{KELURLError::domain, cannotParseResponse, {}};
    return update;
}

std::optional<FLTBetaUpdate> FLTBetaUpdate::updateWithData(const QByteArray& data, KELOptionalError* error) {
    // Checked before parsing: 1048576 bytes still pass, 1048577 do not.
    if (data.size() > maximumAnswerSize) {
        if (error)
            *error = KELError{KELURLError::domain, KELURLError::dataLengthExceedsMaximum, {}};
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parse);
    if (parse.error != QJsonParseError::NoError) {
        KELLog::debug(u"[Faultline:Beta] Unable to deserialize beta update data: %1"_s.arg(parse.errorString()));
        if (error)
            *error = KELError{u"NSCocoaErrorDomain"_s, 3840, {{u"NSLocalizedDescription"_s, parse.errorString()}}};
        return std::nullopt;
    }
    // A local error, so that the log line below has a description even when the caller passed no
    // error pointer.
    KELOptionalError decodeError;
    std::optional<FLTBetaUpdate> update = betaUpdateWithDictionary(document.toVariant(), &decodeError);
    if (!update)
        KELLog::debug(u"[Faultline:Beta] Unable to read beta update data: %1"_s.arg(decodeError->localizedDescription()));
    // On success this writes an empty error, which clears whatever the caller's variable held.
    if (error)
        *error = decodeError;
    return update;
}

QString FLTBetaUpdate::promptTitle() {
    return u"New Build Available"_s;
}

QString FLTBetaUpdate::promptMessage() {
    return u"A new version of %1 is available for testing."_s.arg(KELApplicationGetDisplayName());
}

QString FLTBetaUpdate::cancelLabel() {
    return u"Cancel"_s;
}

QString FLTBetaUpdate::installLabel() {
    return u"Install"_s;
}
