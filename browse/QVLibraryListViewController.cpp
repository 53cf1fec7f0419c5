/*
 * Shows libraries grouped by type under title rows and reports the one the user picks. The
 * libraries are flattened into m_rows, and the list widget gets one item per row in the same
 * order, so an index in one is valid in the other; the selection, keyboard and click code all rely
 * on that. Icons that are not at hand are requested and arrive through callbacks keyed by list
 * item, so requests are cancelled before the items are deleted.
 */
#include "browse/QVLibraryListViewController.h"

#include "core/kd/KDImageStore.h"
#include "libraries/QVLibrary.h"

#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

// Null libraries are dropped, and the map puts the groups in ascending order of type number. Given
// type 2 "B", type 1 "C" and type 2 "A", the rows are title 1, C, title 2, A, B. A type without a
// title gets no title row, and its libraries follow the group before it directly.
QList<QVLibraryListViewController::Row>
QVLibraryListViewController::rowsWithLibraries(const QList<QVLibraryPtr>& libraries) {
    std::map<qint64, QList<QVLibraryPtr>> byType;
    for (const QVLibraryPtr& library : libraries)
        if (library)
            byType[library->libraryType()] << library;
    QList<Row> rows;
    for (auto& [type, bucket] : byType) {
        // Plain QString comparison is case sensitive, so "Zoo" sorts before "art"; libraries with
        // equal titles keep the order they were given in.
        std::stable_sort(bucket.begin(), bucket.end(), [](const QVLibraryPtr& a, const QVLibraryPtr& b) {
            return a->libraryTitle() < b->libraryTitle();
        });
        if (const auto title = QVLibrary::libraryTypeTitleWithType(type); title && !title->isEmpty())
            rows << Row{*title, nullptr};
        for (const QVLibraryPtr& library : bucket)
            rows << Row{QString(), library};
    }
    return rows;
}

QVLibraryListViewController::QVLibraryListViewController(QWidget* parent)
    : QWidget(parent), m_list(new QListWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(32, 32));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border-radius: 5px; }"));
    setFocusProxy(m_list);
    connect(m_list, &QListWidget::itemActivated, this, &QVLibraryListViewController::choose);
    connect(m_list, &QListWidget::itemClicked, this, &QVLibraryListViewController::choose);
    // Listens to the selection model because skipTitleRow needs the previous row to tell Up from
    // Down.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) { skipTitleRow(current.row(), previous.row()); });
}

QVLibraryListViewController::~QVLibraryListViewController() {
    // Pending image requests would otherwise go on with no list to deliver to.
    cancelRequests();
}

void QVLibraryListViewController::setLibraries(const QList<QVLibraryPtr>& libraries) {
    m_libraries = libraries;
    m_rows = rowsWithLibraries(libraries);
    reloadRows();
}

void QVLibraryListViewController::setSelectedLibrary(const QVLibraryPtr& library) {
    m_selectedLibrary = library;
    updateSelection();
}

// Matches by pointer, so an equal library held in another object is not found. The blocker
// silences the list widget only; the selection model still reaches skipTitleRow, which returns at
// once because the rows set here are libraries.
void QVLibraryListViewController::updateSelection() {
    const QSignalBlocker blocker(m_list);
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_selectedLibrary && m_rows.at(i).library == m_selectedLibrary) {
            m_list->setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
            return;
        }
    m_list->clearSelection();
    // Nothing selected, but the keyboard starts at the first library: Return chooses it.
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).library) {
            // NoUpdate moves the current row without selecting it, so nothing looks chosen.
            m_list->selectionModel()->setCurrentIndex(m_list->model()->index(i, 0), QItemSelectionModel::NoUpdate);
            return;
        }
}

void QVLibraryListViewController::cancelRequests() {
    for (const auto& request : std::as_const(m_requests))
        if (request)
            request->cancel();
    m_requests.clear();
}

// Cancelling comes first because m_requests is keyed by the items that clear() deletes.
void QVLibraryListViewController::reloadRows() {
    cancelRequests();
    m_list->clear();
    for (const Row& row : m_rows) {
        // Passing the list as parent appends the item, which keeps its row equal to its index in
        // m_rows.
        auto* item = new QListWidgetItem(m_list);
        if (!row.library) {
            item->setText(row.title); // plain text
            item->setTextAlignment(Qt::AlignCenter);
            // Without the selectable flag a title can't be selected by a click.
            item->setFlags(Qt::ItemIsEnabled);
            item->setSizeHint(QSize(0, TitleRowHeight));
            continue;
        }
        item->setText(row.library->libraryTitle());
        item->setSizeHint(QSize(0, LibraryRowHeight));
        if (const auto image = row.library->libraryImage(); image && !image->isNull())
            item->setIcon(QIcon(QPixmap::fromImage(*image)));
        else
            requestImage(item, row.library);
    }
    updateSelection();
    // The size hint is computed from m_rows, so the surrounding layout has to ask again.
    updateGeometry();
}

void QVLibraryListViewController::requestImage(QListWidgetItem* row, const QVLibraryPtr& library) {
    const auto url = library->libraryImageURL();
    if (!url || url->isEmpty())
        return;
    QPointer<QVLibraryListViewController> self(this);
    // Held before asking: an image in the store's memory arrives before the call returns.
    m_requests.insert(row, nullptr);
    auto request = KDImageStore::sharedStore()->requestImageWithURL(
        *url, [self, row, library](const QImage& image, const QUrl&, const std::optional<platform::Error>&) {
            // The item pointer may be stale by now, so its key is looked up before the item is
            // used. A missing key means the request was cancelled or already answered.
            if (!self || !self->m_requests.contains(row))
                return;
            self->m_requests.remove(row);
            // Rows are rebuilt (and requests cancelled) when the libraries change; a row
            // still here shows the library it asked for.
            if (!image.isNull() && self->m_rows.value(self->m_list->row(row)).library == library)
                row->setIcon(QIcon(QPixmap::fromImage(image)));
        });
    // If the answer came during the call, the callback has removed the key and there is nothing
    // left to cancel; otherwise the request replaces the placeholder.
    if (m_requests.contains(row))
        m_requests[row] = request;
}

// Up and Down pass over the type titles: the current row is always a library, so that
// Return has something to choose.
void QVLibraryListViewController::skipTitleRow(int current, int previous) {
    if (current < 0 || current >= m_rows.size() || m_rows.at(current).library)
        return;
    const int step = current >= previous ? 1 : -1;
    int row = current + step;
    while (row >= 0 && row < m_rows.size() && !m_rows.at(row).library)
        row += step;
    if (row < 0 || row >= m_rows.size())
        row = previous; // nothing beyond: stay where the keyboard was
    if (row >= 0 && row < m_rows.size() && m_rows.at(row).library)
        m_list->selectionModel()->setCurrentIndex(m_list->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
}

// Titles and the library already selected are ignored, so the delegate hears only of a change. The
// shared pointer is copied out of m_rows to keep the library alive should the delegate replace the
// rows or delete this list.
void QVLibraryListViewController::choose(QListWidgetItem* row) {
    const int index = m_list->row(row);
    if (index < 0 || index >= m_rows.size())
        return;
    const QVLibraryPtr library = m_rows.at(index).library;
    if (!library || library == m_selectedLibrary)
        return;
    // The delegate may close the popover and delete this list.
    if (m_delegate)
        m_delegate->libraryListViewControllerDidSelectLibrary(*this, library);
}

// Eight pixels plus the height of the rows, capped at 600; a longer list scrolls. With no rows the
// hint is 260 by 8.
QSize QVLibraryListViewController::sizeHint() const {
    int height = 8;
    for (const Row& row : m_rows)
        height += row.library ? LibraryRowHeight : TitleRowHeight;
    return {260, std::min(height, 600)};
}
