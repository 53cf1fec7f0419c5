#pragma once
// What the active downloads list does for the user, as functions, so that a test can
// record them: cancel a record, open a file URL in a player, show a file in its folder.
// Main thread.

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QVActiveDownload;
class QVDownloadsManager;

struct QVActiveDownloadsActions {
    std::function<void(const std::shared_ptr<QVActiveDownload>& record)> cancel;
    std::function<void(const QUrl& fileURL)> play;
    std::function<void(const QString& path)> reveal;

    // Cancels through `manager`, plays through the shared players controller and
    // reveals through the file manager.
    static QVActiveDownloadsActions standard(const std::shared_ptr<QVDownloadsManager>& manager);
};
