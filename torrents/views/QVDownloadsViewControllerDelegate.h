#pragma once
// Told by the offers list when the user chose an offer to play or download, with the
// URL to open. Main thread.

#include <QUrl>

#include <memory>

class QVDownload;
class QVDownloadsViewController;

class QVDownloadsViewControllerDelegate {
public:
    virtual ~QVDownloadsViewControllerDelegate() = default;
    virtual void downloadsViewControllerDidSelectDownload(QVDownloadsViewController* controller,
                                                          const std::shared_ptr<QVDownload>& download, const QUrl& url,
                                                          bool forPlaying) = 0;
};
