/*
 * Shows the followed titles in a table whose model holds only empty rows: row i stands for
 * m_subscriptions[i], and its content is a cell widget made when the row first comes into view.
 * updateSubscriptions() asks the API, and applySubscriptions() sorts the answer, rebuilds the rows
 * and calls makeVisibleRows(), which also runs on scrolling and resizing. A change of subscription
 * only marks the list as dirty, and viewWillAppear() then fetches it again. A row's settings
 * button, or Return on the current row, pushes that title's settings page.
 */
#include "accounts/QVUserSubscriptionsViewController.h"

#include "accounts/QVAccountsRules.h"
#include "accounts/QVAccountsServices.h"
#include "accounts/QVAccountsUI.h"
#include "accounts/QVSubscribeButton.h"
#include "accounts/QVSubscriptionSettingsViewController.h"
#include "accounts/QVTitleInfoCell.h"
#include "catalogue/QVAPI.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVNavigationController.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

QVUserSubscriptionsViewController::QVUserSubscriptionsViewController(QWidget* parent)
    : QVTableViewController(parent)
    , m_observer(QString(QVAPIDidChangeSubscriptionNotification), nullptr,
                 [this](const platform::Notification&) { m_dirty = true; }) {
    setWindowTitle(tr("Subscriptions"));
    // Sized from the start: a navigation controller inside a popover grows to the size a
    // page has when it is pushed, and an unsized widget has Qt's default width (640).
    resize(sizeHint());
}

QVUserSubscriptionsViewController::~QVUserSubscriptionsViewController() = default;

QSize QVUserSubscriptionsViewController::sizeHint() const {
    return {QVAccountsRules::PopoverPageWidth, VisibleRows * RowHeight};
}

void QVUserSubscriptionsViewController::viewDidLoad() {
    QTableView* table = tableView();
    m_model = new QStandardItemModel(0, 1, this);
    table->setModel(m_model);
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    // Every row has the same fixed height, which makeVisibleRows() relies on when it works out the
    // last row by division.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(RowHeight);
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No selection highlight (a style sheet here would wrap the table's overlay style).
    QPalette palette = table->palette();
    palette.setColor(QPalette::Highlight, Qt::transparent);
    table->setPalette(palette);
    // Return and Enter go to the table when it has the keyboard; eventFilter() picks them up from
    // there.
    table->installEventFilter(this);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { makeVisibleRows(); });
    m_emptyLabel = new QLabel(tr("No subscriptions"), this);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->hide();
    resize(width(), VisibleRows * RowHeight);
    updateSubscriptions();
}

void QVUserSubscriptionsViewController::viewWillAppear() {
    // applySubscriptions() clears m_dirty only after an answer without an error, so a refresh that
    // failed is tried again the next time the page appears.
    if (m_dirty)
        updateSubscriptions();
}

void QVUserSubscriptionsViewController::updateSubscriptions() {
    // The empty label used below is made in viewDidLoad(), so the view has to be loaded first.
    loadViewIfNeeded();
    setLoading(true);
    m_emptyLabel->hide();
    // Only the newest request counts: if request 5 starts while 4 is still under way, the answer
    // to 4 no longer matches m_generation and is dropped.
    const quint64 generation = ++m_generation;
    QPointer<QVUserSubscriptionsViewController> self = this;
    QVAccountsServices::currentAPI()->subscriptionsWithCompletion(
        [self, generation](const auto& titles, const auto& error) {
            if (self && self->m_generation == generation)
                self->applySubscriptions(titles, error);
        });
}

void QVUserSubscriptionsViewController::applySubscriptions(
    const std::optional<QList<std::shared_ptr<QVTitleInfo>>>& titles, const std::optional<platform::Error>& error) {
    m_subscriptions =
        QVAccountsRules::sortedSubscriptions(titles.value_or(QList<std::shared_ptr<QVTitleInfo>>()),
                                             QDateTime::currentDateTime());
    QVFade::crossFade(this);
    setLoading(false);
    // A failure hides the table but leaves the model's rows and m_dirty as they are.
    // subscriptionsUpdated() is emitted on this path too, so a listener hears of the end of the
    // request either way.
    if (error) {
        QVAccountsAlerts::show(*error, this);
        scrollView()->hide();
        emit subscriptionsUpdated();
        return;
    }
    // Removing the rows also drops their cell widgets. Changing the count alone would keep old
    // cells in the rows that remain, and makeVisibleRows() skips a row that already has one, so
    // earlier titles would stay on show.
    m_model->removeRows(0, m_model->rowCount());
    m_model->setRowCount(int(m_subscriptions.size()));
    m_dirty = false;
    m_emptyLabel->setVisible(m_subscriptions.isEmpty());
    scrollView()->setVisible(!m_subscriptions.isEmpty());
    layoutEmptyLabel();
    makeVisibleRows();
    emit subscriptionsUpdated();
}

// Makes the missing cells between the first and last rows in view. Finished cells stay when
// scrolled away, until the rows are rebuilt, so repeated calls while scrolling add only what is
// new.
void QVUserSubscriptionsViewController::makeVisibleRows() {
    QTableView* table = tableView();
    if (!m_model || m_model->rowCount() == 0)
        return;
    const int first = std::max(0, table->rowAt(0));
    int last = table->rowAt(table->viewport()->height() - 1);
    // rowAt() gives −1 when no row lies at the bottom edge, as in a short list. The last row is
    // then estimated and capped: with a first row of 0, a 400-pixel viewport and rows 80 high, the
    // estimate is 5, but a list of three rows ends at 2.
    if (last < 0)
        last = std::min(m_model->rowCount() - 1, first + table->viewport()->height() / RowHeight);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if (table->indexWidget(index))
            continue;
        QVTitleInfoCell* cell = QVTitleInfoCell::make(table->viewport());
        cell->setTitleInfo(m_subscriptions.value(row));
        // The table takes ownership of the widget here, and deletes it with its row.
        table->setIndexWidget(index, cell->view());
        // The click looks up the row from the cell's position at that moment, which is in viewport
        // coordinates because the viewport is its parent. The QPointer covers a cell deleted in
        // the meantime.
        QPointer<QWidget> view = cell->view();
        connect(cell->subscribeButton()->settingsButton(), &QToolButton::clicked, this, [this, view] {
            if (view)
                settingsButtonClickedInRow(tableView()->indexAt(view->pos()).row());
        });
    }
}

QList<int> QVUserSubscriptionsViewController::madeRows() const {
    QList<int> rows;
    for (int row = 0; m_model && row < m_model->rowCount(); ++row) {
        if (cellAtRow(row))
            rows.append(row);
    }
    return rows;
}

// Needs the model to exist, which madeRows() tests before calling it. A row whose cell has not
// been made has no index widget, and the cast of null gives null. The cast is dynamic because
// QWidget and QVTitleInfoCell are unrelated base classes.
QVTitleInfoCell* QVUserSubscriptionsViewController::cellAtRow(int row) const {
    auto* table = const_cast<QVUserSubscriptionsViewController*>(this)->tableView();
    return dynamic_cast<QVTitleInfoCell*>(table->indexWidget(m_model->index(row, 0)));
}

void QVUserSubscriptionsViewController::settingsButtonClickedInRow(int row) {
    // Row −1 arrives here when the table has no current row or no row lies at the clicked cell's
    // position.
    if (row < 0 || row >= m_subscriptions.size())
        return;
    // Made without a parent, so if there is no navigation controller to push it onto, it has to be
    // deleted here.
    auto* settings = new QVSubscriptionSettingsViewController;
    settings->setTitleInfo(m_subscriptions[row]);
    if (QVNavigationController* navigation = ViewControllerQVNavigationController::navigationController(this))
        navigation->pushViewController(settings, true);
    else
        settings->deleteLater();
}

bool QVUserSubscriptionsViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tableView() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            settingsButtonClickedInRow(tableView()->currentIndex().row());
            // Handled here, so the table does not see the key as well.
            return true;
        }
    }
    return QVTableViewController::eventFilter(watched, event);
}

void QVUserSubscriptionsViewController::resizeEvent(QResizeEvent* event) {
    QVTableViewController::resizeEvent(event);
    layoutEmptyLabel();
    // A taller view uncovers rows without any scrolling, so the scroll bar's signal alone would
    // leave them blank.
    makeVisibleRows();
}

// The label is in no layout and is stretched over the whole page by hand. A resize may come before
// viewDidLoad() has made it, hence the test.
void QVUserSubscriptionsViewController::layoutEmptyLabel() {
    if (m_emptyLabel)
        m_emptyLabel->setGeometry(rect());
}
