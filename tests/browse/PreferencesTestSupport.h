#pragma once
// A preferences window over its own settings store, notification centre and home
// folder, with scripted site services and a companion that is either qvserver_fake
// (through a real server manager) or none at all.

#include "browse/QVSettingsServices.h"
#include "core/QVSettingsManager.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace preferencestest {

// Site tests answer when the test says so; suggestions and reports are recorded.
struct ScriptedSites {
    struct Test {
        QString site;
        QVTorrentSiteServices::TestCompletion completion;
    };
    QList<Test> tests;
    QStringList suggestionRequests;
    QList<std::function<void(const std::optional<QStringList>&)>> suggestionAnswers;
    int cancelled = 0;
    QList<std::pair<QString, bool>> reports;
    QList<platform::Error> errors;
    QList<std::pair<QWidget*, QString>> errorPlaces; // (the window, the site) of each error
    platform::NotificationCenter center;

    QVTorrentSiteServices services() {
        QVTorrentSiteServices s;
        s.testSite = [this](const QString& site, auto completion) { tests.append({site, completion}); };
        s.suggestedSites = [this](const QString& text, auto completion) {
            suggestionRequests << text;
            suggestionAnswers << completion;
            return std::function<void()>([this] { ++cancelled; });
        };
        s.reportSite = [this](const QString& site, bool working) { reports.append({site, working}); };
        s.showError = [this](QWidget* window, const QString& site, const platform::Error& error) {
            errors << error;
            errorPlaces.append({window, site});
        };
        s.center = &center;
        return s;
    }
};

class PreferencesFixture {
public:
    PreferencesFixture()
        : defaults(dir.filePath(QStringLiteral("defaults.conf"))),
          settings(defaults, center, {home(), {QStringLiteral("en")}}) {
        QDir(dir.path()).mkpath(QStringLiteral("home"));
    }
    QString home() const { return dir.filePath(QStringLiteral("home")); }

    QVSettingsServices services() {
        QVSettingsServices s;
        s.settings = &settings;
        s.isOpenAtLoginEnabled = [this] { return openAtLogin; };
        s.setOpenAtLoginEnabled = [this](bool on) { openAtLogin = on; };
        s.availableLanguages = [] { return QStringList{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr")}; };
        s.sites = sites.services();
        s.homePath = home();
        s.center = &center;
        s.cacheRefreshIntervalMs = 50;
        // No companion unless a test gives one.
        s.sendCommand = [this](const QString& command, const QStringList& arguments, auto completion) {
            commands << (QStringList{command} + arguments).join(u' ');
            completion(QVariant(), platform::Error(QStringLiteral("QVErrorDomain"), 0));
        };
        return s;
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults;
    platform::NotificationCenter center;
    QVSettingsManager settings;
    ScriptedSites sites;
    bool openAtLogin = false;
    QStringList commands;
};

} // namespace preferencestest
