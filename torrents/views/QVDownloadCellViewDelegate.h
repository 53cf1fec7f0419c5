#pragma once
// Told by an offer's row when the user chose to play or download it and its URL came.
// Main thread.

#include <QUrl>

#include <memory>

class QVDownload;
class QVDownloadCellView;

class QVDownloadCellViewDelegate {
public:
    virtual ~QVDownloadCellViewDelegate() = default;
    virtual void downloadCellViewDidSelectDownload(QVDownloadCellView* cell, const std::shared_ptr<QVDownload>& download,
                                                   const QUrl& url, bool forPlaying) = 0;
};
