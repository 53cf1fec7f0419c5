/*
 * Shows a list of offers as table rows made of live widgets. setDownloads stores the offers in the
 * model, and cells are built once the view is loaded: straight away if it already is, otherwise
 * from viewDidLoad. Each cell reports a choice back here, and it is passed on to this controller's
 * own delegate.
 */
#include "torrents/views/QVDownloadsViewController.h"

#include "torrents/QVDownload.h"
#include "torrents/views/QVDownloadsViewControllerDelegate.h"
#include "torrents/views/QVDownloadsViewsGeometry.h"

#include <QHeaderView>
#include <QTableView>

namespace Geometry = QVDownloadsViewsGeometry;

QVDownloadsViewController::QVDownloadsViewController(QWidget* parent) : QVTableViewController(parent) {
    // No height until the rows are known; sizeToFit later keeps this width.
    resize(Geometry::ListWidth, 0);
}

QVDownloadsViewController::~QVDownloadsViewController() = default;

void QVDownloadsViewController::setDownloads(const QList<std::shared_ptr<QVDownload>>& downloads) {
    m_downloads = downloads;
    // The model comes first, because reloadData and sizeToFit read their rows from it.
    m_model.reset(downloads);
    if (isViewLoaded()) {
        reloadData();
        sizeToFit();
    }
}

void QVDownloadsViewController::viewDidLoad() {
    QTableView* table = tableView();
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setTabKeyNavigation(false);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(Geometry::OfferRowHeight);
    table->verticalHeader()->setMinimumSectionSize(0);
    // Has to precede reloadData: the table ignores widgets set for indexes of a model it doesn't
    // use.
    table->setModel(&m_model);
    reloadData();
    sizeToFit();
}

// Custom resolver and store go in before the offer; when unset, the cell keeps its defaults. The
// cell has no parent until the table takes ownership of it.
QVDownloadCellView* QVDownloadsViewController::makeCell(int row) {
    auto* cell = new QVDownloadCellView;
    cell->setObjectName(QString::fromLatin1(CellIdentifier));
    cell->setDelegate(this);
    if (m_resolver)
        cell->setURLResolver(m_resolver);
    if (m_imageStore)
        cell->setImageStore(m_imageStore);
    cell->setDownload(m_model.objectAt(row));
    // With three rows only row 2 goes without a line, as nothing follows it.
    cell->setSkipBottomLine(row == m_model.rowCount() - 1);
    return cell;
}

void QVDownloadsViewController::reloadData() {
    QTableView* table = tableView();
    for (int row = 0; row < m_model.rowCount(); ++row) {
        // A null entry keeps its row but gets no cell, so cellAtRow gives null for it.
        if (m_model.objectAt(row))
            table->setIndexWidget(m_model.index(row), makeCell(row));
    }
}

QVDownloadCellView* QVDownloadsViewController::cellAtRow(int row) {
    return qobject_cast<QVDownloadCellView*>(tableView()->indexWidget(m_model.index(row)));
}

void QVDownloadsViewController::sizeToFit() {
    resize(width() > 0 ? width() : Geometry::ListWidth, Geometry::offersListHeight(m_model.rowCount()));
    // Tells a surrounding layout that sizeHint has changed with the row count.
    updateGeometry();
}

QSize QVDownloadsViewController::sizeHint() const {
    return {Geometry::ListWidth, Geometry::offersListHeight(m_model.rowCount())};
}

void QVDownloadsViewController::downloadCellViewDidSelectDownload(QVDownloadCellView*,
                                                                  const std::shared_ptr<QVDownload>& download,
                                                                  const QUrl& url, bool forPlaying) {
    if (m_delegate)
        m_delegate->downloadsViewControllerDidSelectDownload(this, download, url, forPlaying);
}
