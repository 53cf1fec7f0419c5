#pragma once
// The saved settings document ("settings.json") as the kit reads it: the parsed object,
// kept after the first successful read, the application's status in it, and the URL that
// fetches it. A file that is not JSON is deleted on read; a document whose top level is
// not an object, or a key of the wrong type, reads as nothing or false.
// Thread-safe: the kept document is guarded, as it is read from any thread.

#include "crashsdk/keel/KELFileManager.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class KELSettings {
public:
    KELSettings(QString settingsPath, std::shared_ptr<KELFileManager> fileManager);

    [[nodiscard]] std::optional<QVariantMap> settingsDictionary();
    void clearSettingsDictionary();
    [[nodiscard]] std::optional<QVariantMap> appSettings();
    [[nodiscard]] std::optional<QString> appStatus();
    [[nodiscard]] bool appNeedsOnboarding();
    [[nodiscard]] bool appUpdateRequired();

    [[nodiscard]] static QString appPlatform() { return QStringLiteral("mac"); }
    [[nodiscard]] static QString appBundleIdentifier();
    [[nodiscard]] static QString appBuildVersion();
    [[nodiscard]] static QString appDisplayVersion();
    [[nodiscard]] static int appSource();

    // Empty instance or icon hash: the parameter is left out.
    [[nodiscard]] static QUrl settingsURLForEndpoint(const QString& endpoint, const QString& appInstanceIdentifer,
                                                     const QString& appIconHash);

private:
    const QString settingsPath_;
    const std::shared_ptr<KELFileManager> fileManager_;
    std::mutex mutex_;
    std::optional<QVariantMap> settingsDictionary_;
};
