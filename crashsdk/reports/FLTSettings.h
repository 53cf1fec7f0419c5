#pragma once
// The crash kit's view of the settings document: the crash part of the downloaded
// document, each value with its default, plus the endpoints and three switches of the
// local configuration (environment "Faultline<Key>", then the bundle information's
// "Faultline" dictionary, then built-in defaults). Made afresh for each reader, so that a
// new download counts at the next question. A plain value; any thread.

#include <QString>
#include <QVariant>
#include <QVariantMap>

class FLTSettings {
public:
    explicit FLTSettings(QVariantMap settingsDictionary = {});

    [[nodiscard]] const QVariantMap& settingsDictionary() const { return settings_; }

    // The bundle information's "Faultline" dictionary (empty when absent or not one).
    [[nodiscard]] static QVariantMap configuration();
    [[nodiscard]] static QVariantMap defaultConfiguration();
    // Environment, then bundle information, then default; an override is logged.
    [[nodiscard]] static QVariant valueForConfigurationKey(const QString& key);
    // A prompt text: the document's "prompt" value, else the default, then the
    // application's translation of `localizedKey` when it has one.
    [[nodiscard]] QString promptValueForSettingsKey(const QString& settingsKey, const QString& localizedKey,
                                                    const QString& defaultValue) const;

    [[nodiscard]] double betaSuspendDuration() const;
    [[nodiscard]] bool errorReportingEnabled() const;
    [[nodiscard]] bool customExceptionsEnabled() const { return errorReportingEnabled(); }
    [[nodiscard]] bool crashReportingEnabled() const;
    [[nodiscard]] bool userPromptEnabled() const;
    [[nodiscard]] quint32 logBufferSize() const;
    [[nodiscard]] quint32 errorLogBufferSize() const { return logBufferSize(); }
    [[nodiscard]] quint32 maxCustomExceptions() const;
    [[nodiscard]] quint32 maxCustomKeys() const;

    [[nodiscard]] QString reportsEndpoint() const;
    [[nodiscard]] QString betaEndpoint() const;
    [[nodiscard]] bool shouldPackageReports() const;
    [[nodiscard]] bool shouldSubmitReports() const;
    [[nodiscard]] bool canProcessUrgentReports() const;

    [[nodiscard]] QString interactivePromptTitle() const;
    [[nodiscard]] QString interactivePromptMessage() const;
    [[nodiscard]] QString interactivePromptCancelTitle() const;
    [[nodiscard]] QString interactivePromptSendTitle() const;
    [[nodiscard]] QString interactivePromptAlwaysSendTitle() const;

private:
    [[nodiscard]] QVariant value(const QString& section, const QString& key) const;
    QVariantMap settings_;
};

// The values' conversions, as the platform's boolValue and unsignedIntValue read numbers,
// booleans and numeric strings ("YES", "true" and non-zero numbers are true).
namespace FLTSettingsValue {
[[nodiscard]] bool boolValue(const QVariant& value, bool fallback);
[[nodiscard]] quint32 unsignedIntValue(const QVariant& value, quint32 fallback);
} // namespace FLTSettingsValue
