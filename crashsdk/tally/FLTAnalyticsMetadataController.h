#pragma once
// The metadata document that heads every event log file: the application, the host and
// the installation, fixed once per run. "platform" stays "Mac" and "generator" "Tally Mac
// SDK/1.2.0", as the service expects; the host values are Linux's (model from DMI, build
// from the kernel, cores online now).
// Immutable after construction; any thread.

#include "crashsdk/tally/FLTAnalyticsKeelFacts.h"

#include <QByteArray>
#include <QVariantMap>

#include <memory>
#include <optional>

class FLTAnalyticsMetadataController {
public:
    static inline const QString generator = QStringLiteral("Tally Mac SDK/1.2.0");

    // `timestamp` in ms; the beta token as the crash kit holds it ("2:TOKEN").
    static std::shared_ptr<FLTAnalyticsMetadataController> create(quint64 timestamp, const std::optional<QString>& betaToken,
                                                                  const FLTAnalyticsKeelFacts& facts);

    [[nodiscard]] const QVariantMap& metadata() const { return metadata_; }
    [[nodiscard]] const QByteArray& metadataJSONData() const { return json_; }

    [[nodiscard]] static QVariantMap metadataWithTimeStamp(quint64 timestamp, const std::optional<QString>& betaToken,
                                                           const FLTAnalyticsKeelFacts& facts);
    // The tester's token of "2:TOKEN"; nothing for any other form.
    [[nodiscard]] static std::optional<QString> unwrapBetaToken(const std::optional<QString>& betaToken);
    [[nodiscard]] static qint64 hostNumCores();
    [[nodiscard]] static QString hostLocale();

private:
    FLTAnalyticsMetadataController(QVariantMap metadata, QByteArray json);
    QVariantMap metadata_;
    QByteArray json_;
};
