/*
 * Joins the preferences window's services to the application's shared objects.
 */
#include "browse/QVSettingsServices.h"

#include "core/QVSettingsManager.h"
#include "subtitlesearch/QVSubtitlesSearchProviderOS.h"
#include "torrents/QVServerManager.h"

#include <QDir>

QVSettingsServices QVSettingsServices::defaults() {
    QVSettingsServices s;
    s.settings = &QVSettingsManager::sharedManager();
    s.availableLanguages = [] { return QVSubtitlesSearchProviderOS::availableLanguages(); };
    // The shared manager is looked up at each command, not when the defaults are made, and the
    // completion is moved on to it rather than copied.
    s.sendCommand = [](const QString& command, const QStringList& arguments, CommandCompletion completion) {
        QVServerManager::sharedManager()->sendAsyncCommand(command, arguments, std::move(completion));
    };
    s.sites = QVTorrentSiteServices::defaults();
    s.homePath = QDir::homePath();
    s.center = &platform::NotificationCenter::defaultCenter();
    return s;
}
