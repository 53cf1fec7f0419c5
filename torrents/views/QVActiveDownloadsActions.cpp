/*
 * Binds the list's actions to the application's own objects. Cancelling holds the manager weakly,
 * so stored actions don't keep it alive.
 */
#include "torrents/views/QVActiveDownloadsActions.h"

#include "playback/QVPlayersController.h"
#include "torrents/QVDownloadsManager.h"
#include "torrents/views/QVFileReveal.h"

QVActiveDownloadsActions QVActiveDownloadsActions::standard(const std::shared_ptr<QVDownloadsManager>& manager) {
    QVActiveDownloadsActions actions;
    const std::weak_ptr<QVDownloadsManager> weak = manager;
    actions.cancel = [weak](const std::shared_ptr<QVActiveDownload>& record) {
        // Once the manager is gone, a cancel does nothing.
        if (const auto manager = weak.lock())
            manager->cancelDownload(record);
    };
    actions.play = [](const QUrl& url) { QVPlayersController::sharedController()->addPlayerWithURL(url); };
    actions.reveal = [](const QString& path) { QVFileReveal::revealFile(path); };
    return actions;
}
