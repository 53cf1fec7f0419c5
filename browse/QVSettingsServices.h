#pragma once
// What the preferences window reaches outside: the settings store, open at login (the
// application shell fills it in: the login items live there), the languages offered
// by the subtitles search, the companion program's commands and the torrent-site
// services. Tests hand fakes. Command replies come on the main thread.

#include "browse/QVTorrentSiteServices.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class QVSettingsManager;

struct QVSettingsServices {
    using ErrorOpt = std::optional<platform::Error>;
    using CommandCompletion = std::function<void(const QVariant& reply, const ErrorOpt& error)>;

    QVSettingsManager* settings = nullptr;
    std::function<bool()> isOpenAtLoginEnabled;
    std::function<void(bool)> setOpenAtLoginEnabled;
    std::function<QStringList()> availableLanguages;
    std::function<void(const QString& command, const QStringList& arguments, CommandCompletion)> sendCommand;
    QVTorrentSiteServices sites;
    QString homePath;
    platform::NotificationCenter* center = nullptr;
    int cacheRefreshIntervalMs = 1000;

    // The shared settings store and server manager, the subtitles search's languages,
    // the torrent-site defaults, the home folder, the default centre; open at login
    // left unset (it reads as off and writes nowhere).
    static QVSettingsServices defaults();
};
