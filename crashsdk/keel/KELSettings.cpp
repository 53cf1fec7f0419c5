/*
 * Reads the saved settings document, answers questions about the application from it and builds
 * the URL that fetches it. The status and update checks go through appSettings() to
 * settingsDictionary(), which keeps the parsed document under mutex_ and serves that copy from
 * then on. After the file is replaced, clearSettingsDictionary() has to run, or the old document
 * goes on being served.
 */
#include "crashsdk/keel/KELSettings.h"

#include "crashsdk/base/KELJson.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/base/KELValue.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/network/KELURLBuilder.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 maximumSettingsSize = 16 * 1024 * 1024;

} // namespace

KELSettings::KELSettings(QString settingsPath, std::shared_ptr<KELFileManager> fileManager)
    : settingsPath_(std::move(settingsPath)), fileManager_(std::move(fileManager)) {}

std::optional<QVariantMap> KELSettings::settingsDictionary() {
    std::lock_guard lock(mutex_);
    if (settingsDictionary_)
        return settingsDictionary_;
    QFile file(settingsPath_);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    KELError error;
    // A file over 16 MiB isn't parsed and takes the same path as broken JSON, which deletes it.
    // The read is capped too, so a file that grows after size() still can't exceed the limit.
    const std::optional<QVariant> parsed =
        file.size() <= maximumSettingsSize ? KELJson::parse(file.read(maximumSettingsSize), &error) : std::nullopt;
    if (!parsed) {
        KELLog::log(u"[Keel] Could not load settings with error: %1"_s.arg(error.localizedDescription()));
        file.close();
        fileManager_->removeItem(settingsPath_);
        return std::nullopt;
    }
    // Valid JSON with another top level, such as an array, is neither deleted nor kept, so the
    // next call reads the file again.
    if (parsed->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    settingsDictionary_ = parsed->toMap();
    return settingsDictionary_;
}

void KELSettings::clearSettingsDictionary() {
    std::lock_guard lock(mutex_);
    settingsDictionary_.reset();
}

std::optional<QVariantMap> KELSettings::appSettings() {
    // No lock is taken here, as settingsDictionary() locks the non-recursive mutex_ itself.
    const std::optional<QVariantMap> document = settingsDictionary();
    if (!document)
        return std::nullopt;
    const QVariant app = document->value(u"app"_s);
    if (app.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return app.toMap();
}

std::optional<QString> KELSettings::appStatus() {
    const std::optional<QVariantMap> app = appSettings();
    if (!app)
        return std::nullopt;
    const QVariant status = app->value(u"status"_s);
    // The type check keeps a number such as 1 from being turned into the text 1.
    if (status.typeId() != QMetaType::QString)
        return std::nullopt;
    return status.toString();
}

bool KELSettings::appNeedsOnboarding() {
    // An empty optional compares unequal to the text, so a missing or unreadable document means no
    // onboarding.
    return appStatus() == u"new"_s;
}

bool KELSettings::appUpdateRequired() {
    const std::optional<QVariantMap> app = appSettings();
    if (!app)
        return false;
    return KELBoolValue(app->value(u"update_required"_s)).value_or(false);
}

QString KELSettings::appBundleIdentifier() {
    return KELApplicationGetEscapedBundleIdentifier();
}

QString KELSettings::appBuildVersion() {
    return KELApplicationGetBundleVersion();
}

QString KELSettings::appDisplayVersion() {
    return KELApplicationGetShortVersion();
}

int KELSettings::appSource() {
    return KELApplicationGetInstallationSource();
}

QUrl KELSettings::settingsURLForEndpoint(const QString& endpoint, const QString& appInstanceIdentifer,
                                         const QString& appIconHash) {
    KELURLBuilder builder = KELURLBuilder::URLWithBase(endpoint);
    builder.appendComponent(u"/spi/v2/platforms/"_s);
    builder.escapeAndAppendComponent(appPlatform());
    builder.appendComponent(u"/apps/"_s);
    builder.escapeAndAppendComponent(appBundleIdentifier());
    builder.appendComponent(u"/settings"_s);
    // An invalid QVariant marks a parameter to leave out; the versions and the source are passed
    // without this step.
    const auto optional = [](const QString& text) { return text.isEmpty() ? QVariant() : QVariant(text); };
    builder.appendValueForQueryParam(appBuildVersion(), u"build_version"_s);
    builder.appendValueForQueryParam(appDisplayVersion(), u"display_version"_s);
    builder.appendValueForQueryParam(optional(appInstanceIdentifer), u"instance"_s);
    builder.appendValueForQueryParam(optional(appIconHash), u"icon_hash"_s);
    builder.appendValueForQueryParam(appSource(), u"source"_s);
    return builder.URL();
}
