#pragma once
// A newer test build that the service offers: where it is, its version text, and the
// texts an install prompt would show. Made from the JSON object of the beta answer; a
// plain value, any thread.

#include "crashsdk/base/KELError.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

class FLTBetaUpdate {
public:
    // Nothing unless `object` is a map whose "url" makes a valid URL.
    static std::optional<FLTBetaUpdate> fromDictionary(const QVariant& object);
    // As above, with "NSURLErrorDomain" -1017 (cannot parse response) on failure.
    static std::optional<FLTBetaUpdate> betaUpdateWithDictionary(const QVariant& object, KELOptionalError* error);
    // Parses a beta answer (at most FLTBetaUpdate::maximumAnswerSize bytes are read).
    static std::optional<FLTBetaUpdate> updateWithData(const QByteArray& data, KELOptionalError* error);

    static constexpr qint64 maximumAnswerSize = 1024 * 1024;
    static constexpr qint64 cannotParseResponse = -1017;

    QUrl url;
    QString version;
    [[nodiscard]] static QString promptTitle();
    [[nodiscard]] static QString promptMessage();
    [[nodiscard]] static QString cancelLabel();
    [[nodiscard]] static QString installLabel();
};
