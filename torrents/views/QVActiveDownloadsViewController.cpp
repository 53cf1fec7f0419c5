/*
 * Shows the model's records as a table with a live cell widget for each row and a Clear button
 * below, and sizes the page and its popover by the number of rows. Changes come from the model in
 * two ways: a reset makes all cells again, while the callback after a notification makes only the
 * inserted one. Both paths end in updateSeparators and sizeToFit. Keys pressed in the table act on
 * the current row's cell.
 */
#include "torrents/views/QVActiveDownloadsViewController.h"

#include "torrents/QVDownloadsManager.h"
#include "torrents/views/QVActiveDownloadCellView.h"
#include "torrents/views/QVDownloadsViewsGeometry.h"
#include "torrents/views/QVTableRowSlide.h"
#include "widgets/QVPopover.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>

namespace Geometry = QVDownloadsViewsGeometry;

namespace {
constexpr int TableTop = 4;
constexpr int FooterHeight = 34;
} // namespace

QVActiveDownloadsViewController::QVActiveDownloadsViewController(QWidget* parent)
    : QVActiveDownloadsViewController(QVDownloadsManager::sharedManager(),
                                      QVActiveDownloadsActions::standard(QVDownloadsManager::sharedManager()), parent) {}

// The model is built from the member, as the parameter has been moved from by then.
QVActiveDownloadsViewController::QVActiveDownloadsViewController(std::shared_ptr<QVDownloadsManager> manager,
                                                                 QVActiveDownloadsActions actions, QWidget* parent)
    : QWidget(parent), m_manager(std::move(manager)), m_actions(std::move(actions)), m_model(m_manager),
      m_tableView(new QTableView(this)), m_clearButton(new QPushButton(tr("Clear"), this)) {
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->viewport()->setAutoFillBackground(false);
    m_tableView->setShowGrid(false);
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lets a row be lower than the style's minimum section size, which would otherwise limit it.
    m_tableView->verticalHeader()->setMinimumSectionSize(0);
    m_tableView->verticalHeader()->setDefaultSectionSize(Geometry::ActiveRowHeight);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    // Tab goes through the rows' buttons, not from cell to cell.
    m_tableView->setTabKeyNavigation(false);
    m_tableView->setModel(&m_model);
    m_tableView->installEventFilter(this);
    QObject::connect(m_clearButton, &QPushButton::clicked, this, &QVActiveDownloadsViewController::clearClicked);
    // A reset makes the view drop its index widgets. The view's own slot was connected by
    // setModel, so it runs before this one and the new cells stay.
    QObject::connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { makeCells(); });
    m_model.setDidChange([this](int insertedRow) { rowsChanged(insertedRow); });
    // The model filled itself before the connections were made, so the first cells are made
    // directly.
    makeCells();
    resize(sizeThatFits());
}

// The callback captures this, and the model outlives the destructor's body.
QVActiveDownloadsViewController::~QVActiveDownloadsViewController() { m_model.setDidChange({}); }

void QVActiveDownloadsViewController::setPopover(QVPopover* popover) {
    m_popover = popover;
    sizeToFit();
}

int QVActiveDownloadsViewController::chrome() const { return TableTop + FooterHeight; }

QSize QVActiveDownloadsViewController::sizeThatFits() const {
    return Geometry::activeListSize(m_model.rowCount(), chrome());
}

void QVActiveDownloadsViewController::sizeToFit() {
    // The popover follows its content's size.
    resize(sizeThatFits());
    layoutViews(); // a hidden page gets its resize event only when shown
    if (m_popover)
        m_popover->updateContentSize();
}

void QVActiveDownloadsViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutViews();
}

// At a height of 138 the table gets 138 - 38 = 100 and ends at 104, where the footer begins; a
// button 24 high then sits 5 lower, at 109.
void QVActiveDownloadsViewController::layoutViews() {
    m_tableView->setGeometry(0, TableTop, width(), height() - chrome());
    const QSize clear = m_clearButton->sizeHint();
    m_clearButton->setGeometry(width() - 12 - clear.width(), height() - FooterHeight + (FooterHeight - clear.height()) / 2,
                               clear.width(), clear.height());
}

void QVActiveDownloadsViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    sizeToFit();
    // Keys act on the current row, so the first row becomes current if none is. The focus goes to
    // the table because the event filter watches it.
    if (!m_tableView->currentIndex().isValid() && m_model.rowCount() > 0)
        m_tableView->setCurrentIndex(m_model.index(0));
    m_tableView->setFocus(Qt::PopupFocusReason);
}

void QVActiveDownloadsViewController::setAnimationDuration(int milliseconds) {
    m_animationDuration = milliseconds;
    for (int row = 0; row < m_model.rowCount(); ++row) {
        if (auto* cell = cellAtRow(row))
            cell->setAnimationDuration(milliseconds);
    }
}

// The cell starts without a parent: setIndexWidget hands it to the table, which deletes any widget
// it replaces.
void QVActiveDownloadsViewController::makeCell(int row) {
    auto* cell = new QVActiveDownloadCellView(m_actions);
    cell->setObjectName(QString::fromLatin1(QVActiveDownloadCellView::CellIdentifier));
    cell->setAnimationDuration(m_animationDuration);
    cell->setDownload(m_model.objectAt(row));
    m_tableView->setIndexWidget(m_model.index(row), cell);
}

void QVActiveDownloadsViewController::makeCells() {
    for (int row = 0; row < m_model.rowCount(); ++row)
        makeCell(row);
    updateSeparators();
    sizeToFit();
}

// A removal or a reload passes -1: no cell is due here, but the last row and the size may have
// changed.
void QVActiveDownloadsViewController::rowsChanged(int insertedRow) {
    if (insertedRow >= 0) {
        makeCell(insertedRow);
        QVTableRowSlide::slideIn(m_tableView, m_model.index(insertedRow), Geometry::ActiveRowHeight,
                                 m_animationDuration);
    }
    updateSeparators();
    sizeToFit();
}

void QVActiveDownloadsViewController::updateSeparators() {
    // A row added at the end turns the old last row into an inner one, so the whole list is set
    // again. With 3 rows, 0 and 1 draw a line and 2 doesn't.
    const int last = m_model.rowCount() - 1;
    for (int row = 0; row <= last; ++row) {
        if (auto* cell = cellAtRow(row))
            cell->setDrawsBottomSeparator(row != last);
    }
}

QVActiveDownloadCellView* QVActiveDownloadsViewController::cellAtRow(int row) const {
    return qobject_cast<QVActiveDownloadCellView*>(m_tableView->indexWidget(m_model.index(row)));
}

void QVActiveDownloadsViewController::clearClicked() {
    // The rows aren't touched here; they go as the manager's remove notifications reach the model.
    if (m_manager)
        m_manager->clear();
}

bool QVActiveDownloadsViewController::handleKey(int key) {
    // Without a current row the number is -1, which finds no cell, and the key is left to the
    // table.
    QVActiveDownloadCellView* cell = cellAtRow(m_tableView->currentIndex().row());
    if (!cell)
        return false;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        cell->playClicked();
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        cell->stopClicked();
        return true;
    default:
        return false;
    }
}

bool QVActiveDownloadsViewController::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps a handled key from the table; others, such as the arrows, still move
    // the current row.
    if (watched == m_tableView && event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QWidget::eventFilter(watched, event);
}
