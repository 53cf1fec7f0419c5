/*
 * Answers the kit's settings questions from two sources. Feature switches, session limits, prompt
 * texts and the beta pause are looked up by section and key in the dictionary given at
 * construction; endpoints and the three report switches go through KELSettingsOnboardingManager
 * and skip that dictionary. Either way the raw QVariant then passes a conversion that supplies the
 * default when the entry is absent or null. Nothing is cached, so each call looks its value up
 * again.
 */
#include "crashsdk/reports/FLTSettings.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/keel/KELSettingsOnboardingManager.h"

using namespace Qt::StringLiterals;

namespace {

// No string table ships with the kit here: an application's translation would be looked up
// by this key; without one the given text stands.
QString localizedString(const QString& /*key*/, const QString& fallback) {
    // The key has no effect here, so the downloaded or default text reaches the prompt unchanged.
    return fallback;
}

} // namespace

namespace FLTSettingsValue {

// The fallback stands in for a missing or null value only. A value that is there but makes no
// sense as a boolean, such as a map or the text "maybe", gives false even where the fallback is
// true.
bool boolValue(const QVariant& value, bool fallback) {
    if (!value.isValid() || value.isNull())
        return fallback;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        // As a string's boolValue: leading blanks, then Y, y, T, t or a non-zero digit.
        const QString text = value.toString().trimmed();
        // An empty or blank text counts as an answer, namely false, and does not bring the
        // fallback back.
        if (text.isEmpty())
            return false;
        const QChar first = text.front();
        if (first == u'Y' || first == u'y' || first == u'T' || first == u't')
            return true;
        // One sign is dropped, leading zeros are skipped, and the first other character decides:
        // "-07" becomes "07", passes the 0 and is true at the 7, while "0x1" stops at the x and is
        // false. A text of zeros alone runs out of the loop and is false.
        const QString digits = (first == u'+' || first == u'-') ? text.mid(1) : text;
        for (const QChar c : digits) {
            if (c == u'0')
                continue;
            return c.isDigit();
        }
        return false;
    }
    return value.toBool() || value.toDouble() != 0.0;
}

// Reads the number as a double first, so numeric text and fractions work too: "64" gives 64 and
// 16.9 gives 16. A present value that is no number gives 0, not the fallback.
quint32 unsignedIntValue(const QVariant& value, quint32 fallback) {
    if (!value.isValid() || value.isNull())
        return fallback;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        return 0;
    // The step through qint64 keeps a negative number defined: -1 wraps to 4294967295, whereas a
    // direct cast from a negative double to an unsigned type is undefined in C++.
    return quint32(qint64(number));
}

} // namespace FLTSettingsValue

FLTSettings::FLTSettings(QVariantMap settingsDictionary)
    : settings_(std::move(settingsDictionary)) {}

QVariantMap FLTSettings::configuration() {
    return KELSettingsOnboardingManager::configuration();
}

QVariantMap FLTSettings::defaultConfiguration() {
    return {
        {u"ReportsEndpoint"_s, u"https://crash-reports.quenvo.com"_s},
        {u"BetaEndpoint"_s, u"https://crash-api.quenvo.com"_s},
        {u"PackageReports"_s, true},
        {u"SubmitReports"_s, true},
        {u"UrgentReports"_s, true},
    };
}

QVariant FLTSettings::valueForConfigurationKey(const QString& key) {
    // The environment name is the key with "Faultline" in front, so "SubmitReports" is looked up
    // as "FaultlineSubmitReports". An override may be text, which is why the three switches below
    // go through boolValue(), where "NO" turns one off.
    return KELSettingsOnboardingManager::configurationValue(
        key, "Faultline" + key.toUtf8(), defaultConfiguration(),
        [&key](const QString& value) { KELLog::log(u"[Faultline:Crash] override: '%1' => '%2'"_s.arg(key, value)); });
}

// A section that is absent or not a map turns into an empty map, so the result is an invalid
// QVariant and the callers' defaults apply without a check of their own.
QVariant FLTSettings::value(const QString& section, const QString& key) const {
    return settings_.value(section).toMap().value(key);
}

QString FLTSettings::promptValueForSettingsKey(const QString& settingsKey, const QString& localizedKey,
                                               const QString& defaultValue) const {
    const QVariant downloaded = value(u"prompt"_s, settingsKey);
    const QString text = downloaded.isValid() && !downloaded.isNull() ? downloaded.toString() : defaultValue;
    return localizedString(localizedKey, text);
}

double FLTSettings::betaSuspendDuration() const {
    const QVariant duration = value(u"beta"_s, u"update_suspend_duration"_s);
    // Only an absent or null entry gives 3600; a downloaded 0 stays 0.
    return duration.isValid() && !duration.isNull() ? duration.toDouble() : 3600.0;
}

bool FLTSettings::errorReportingEnabled() const {
    return FLTSettingsValue::boolValue(value(u"features"_s, u"collect_logged_exceptions"_s), true);
}

bool FLTSettings::crashReportingEnabled() const {
    return FLTSettingsValue::boolValue(value(u"features"_s, u"collect_reports"_s), true);
}

bool FLTSettings::userPromptEnabled() const {
    // Off unless the document turns it on, unlike the two collection switches above, which stay on
    // unless it turns them off.
    return FLTSettingsValue::boolValue(value(u"features"_s, u"prompt_enabled"_s), false);
}

quint32 FLTSettings::logBufferSize() const {
    return FLTSettingsValue::unsignedIntValue(value(u"session"_s, u"log_buffer_size"_s), 65536);
}

quint32 FLTSettings::maxCustomExceptions() const {
    return FLTSettingsValue::unsignedIntValue(value(u"session"_s, u"max_custom_exception_events"_s), 16);
}

quint32 FLTSettings::maxCustomKeys() const {
    return FLTSettingsValue::unsignedIntValue(value(u"session"_s, u"max_custom_key_value_pairs"_s), 16);
}

QString FLTSettings::reportsEndpoint() const {
    return valueForConfigurationKey(u"ReportsEndpoint"_s).toString();
}

QString FLTSettings::betaEndpoint() const {
    return valueForConfigurationKey(u"BetaEndpoint"_s).toString();
}

bool FLTSettings::shouldPackageReports() const {
    return FLTSettingsValue::boolValue(valueForConfigurationKey(u"PackageReports"_s), true);
}

bool FLTSettings::shouldSubmitReports() const {
    return FLTSettingsValue::boolValue(valueForConfigurationKey(u"SubmitReports"_s), true);
}

bool FLTSettings::canProcessUrgentReports() const {
    return FLTSettingsValue::boolValue(valueForConfigurationKey(u"UrgentReports"_s), true);
}

QString FLTSettings::interactivePromptTitle() const {
    return promptValueForSettingsKey(u"title"_s, u"FaultlineCrashSubmissionPromptTitle"_s, u"Send Crash Report?"_s);
}

QString FLTSettings::interactivePromptMessage() const {
    return promptValueForSettingsKey(
        u"message"_s, u"FaultlineCrashSubmissionPromptMessage"_s,
        u"Looks like we crashed! Please help us fix the problem by sending a crash report."_s);
}

QString FLTSettings::interactivePromptCancelTitle() const {
    return promptValueForSettingsKey(u"cancel_button_title"_s, u"FaultlineCrashSubmissionCancelTitle"_s, u"Don't Send"_s);
}

QString FLTSettings::interactivePromptSendTitle() const {
    return promptValueForSettingsKey(u"send_button_title"_s, u"FaultlineCrashSubmissionSendTitle"_s, u"Send"_s);
}

QString FLTSettings::interactivePromptAlwaysSendTitle() const {
    return promptValueForSettingsKey(u"always_send_button_title"_s, u"FaultlineCrashSubmissionAlwaysSendTitle"_s,
                                     u"Always Send"_s);
}
