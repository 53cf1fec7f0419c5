#pragma once
// The offers list of an item page: one row (QVDownloadCellView) per offer, 320 wide,
// at most five rows tall and then scrolling. A chosen offer, its URL and whether it is
// to be played reach the delegate. Main thread only.

#include "torrents/views/QVDownloadCellView.h"
#include "torrents/views/QVDownloadCellViewDelegate.h"
#include "torrents/views/QVObjectListModel.h"
#include "widgets/QVTableViewController.h"

#include <QList>

#include <memory>

class KDImageStore;
class QVDownload;
class QVDownloadsViewControllerDelegate;

class QVDownloadsViewController : public QVTableViewController, public QVDownloadCellViewDelegate {
    Q_OBJECT
public:
    static constexpr const char* CellIdentifier = "download-cell";

    explicit QVDownloadsViewController(QWidget* parent = nullptr);
    ~QVDownloadsViewController() override;

    const QList<std::shared_ptr<QVDownload>>& downloads() const { return m_downloads; }
    // Shows `downloads` (a copy of the list); sizes the view to its rows.
    void setDownloads(const QList<std::shared_ptr<QVDownload>>& downloads);
    // The rows shown.
    QList<std::shared_ptr<QVDownload>> objects() const { return m_model.objects(); }
    QVDownloadsViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(QVDownloadsViewControllerDelegate* delegate) { m_delegate = delegate; }

    // Handed to every row (tests give fakes).
    void setURLResolver(QVDownloadCellView::URLResolver resolver) { m_resolver = std::move(resolver); }
    void setImageStore(std::shared_ptr<KDImageStore> store) { m_imageStore = std::move(store); }

    // The height of min(rows, 5) rows; the width stays.
    void sizeToFit();
    QSize sizeHint() const override;
    QVDownloadCellView* cellAtRow(int row);

    void downloadCellViewDidSelectDownload(QVDownloadCellView* cell, const std::shared_ptr<QVDownload>& download,
                                           const QUrl& url, bool forPlaying) override;

protected:
    void viewDidLoad() override;

private:
    void reloadData();
    QVDownloadCellView* makeCell(int row);

    QList<std::shared_ptr<QVDownload>> m_downloads;
    QVObjectListModel<QVDownload> m_model;
    QVDownloadsViewControllerDelegate* m_delegate = nullptr;
    QVDownloadCellView::URLResolver m_resolver;
    std::shared_ptr<KDImageStore> m_imageStore;
};
