/*
 * Shows a data source's sections as a scrolling grid that has widgets only for the cells and
 * headers in view. A reload goes through recount, which asks for the counts, then relayout, which
 * computes the geometry and scroll range, then layoutCells, which places widgets and recycles
 * those no longer needed. Scrolling runs layoutCells alone, since positions follow from the scroll
 * bar's value. Mouse and keyboard both end in selectItemAtIndexPath, which tells the delegate.
 * m_layout is built from m_counts, so a change in the counts must be followed by relayout before
 * cells are placed.
 */
#include "browse/QVCollectionView.h"

#include "browse/QVCollectionHeaderView.h"
#include "browse/QVItemView.h"
#include "core/QVLog.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace {
// Far outside any viewport: a parked cell still counts as shown to Qt but is clipped away
// entirely.
const QPoint ParkedPosition(-100000, -100000);
} // namespace

QVCollectionView::QVCollectionView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Although never shown, the area's own vertical bar holds the true range and position; the
    // overlay bar only mirrors it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // The scroll bar lies over the grid and takes no width of its own.
    m_overlayScrollBar = new QScrollBar(Qt::Vertical, this);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, m_overlayScrollBar, &QScrollBar::setRange);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, m_overlayScrollBar, &QScrollBar::setValue);
    // The two bars drive each other without looping, because setValue emits valueChanged only when
    // the value really changes.
    connect(m_overlayScrollBar, &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { m_overlayScrollBar->setVisible(maximum > 0); });
    m_overlayScrollBar->hide();
    // Comes last because it can run relayout, which places the overlay bar and so needs it to
    // exist.
    setPreferredThumbnailRatio(0);
}

QVCollectionView::~QVCollectionView() = default;

// Stores the pointer and asks nothing. The counts and header heights are read in recount, so the
// grid keeps its old shape until a reload.
void QVCollectionView::setDataSource(QVCollectionViewDataSource* dataSource) {
    m_dataSource = dataSource;
}

void QVCollectionView::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    viewport()->update();
}

void QVCollectionView::setPreferredThumbnailRatio(double ratio) {
    m_preferredThumbnailRatio = ratio;
    setItemSize(QVGridGeometry::itemSizeWithThumbnailRatio(ratio));
}

void QVCollectionView::setItemSize(const QSizeF& size) {
    if (size == m_itemSize)
        return;
    m_itemSize = size;
    relayout();
}

// Without a data source both lists stay empty, which leaves a grid with no sections. A source that
// gives no number of sections is taken to have one.
void QVCollectionView::recount() {
    m_counts.clear();
    m_headerHeights.clear();
    if (!m_dataSource)
        return;
    const qint64 sections = m_dataSource->numberOfSectionsInCollectionView(this).value_or(1);
    for (int section = 0; section < sections; ++section) {
        // A count of -1 becomes 0, and one beyond the range of int is cut to its maximum, as items
        // are indexed with int.
        m_counts << int(std::clamp<qint64>(m_dataSource->collectionViewNumberOfItemsInSection(this, section), 0,
                                           std::numeric_limits<int>::max()));
        m_headerHeights << QVGridGeometry::headerHeight(
            m_dataSource->collectionViewTitleForSection(this, section).has_value());
    }
}

// Works from the counts already held, so it suits a new width or cell size. Cells that stay in
// view are moved but keep their items.
void QVCollectionView::relayout() {
    m_layout = QVGridGeometry::Layout(viewport()->width(), m_itemSize, m_counts, m_headerHeights);
    updateScrollRange();
    layoutCells(false);
}

void QVCollectionView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    // Content of 1000.2 in a viewport of 600 gives a maximum of 401; content of 500 gives 0, and
    // the overlay bar hides. A smaller range can pull the value in, which lays out cells at once
    // through scrollContentsBy, so m_layout must be the new one by now.
    bar->setRange(0, std::max(0, int(std::ceil(m_layout.contentHeight())) - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(int(m_itemSize.height() + QVGridGeometry::VerticalSpacing));
    placeScrollBar();
}

void QVCollectionView::placeScrollBar() {
    const int width = m_overlayScrollBar->sizeHint().width();
    const QRect area = viewport()->geometry();
    // QRect's right edge is its last pixel, hence the 1: in an area 800 wide from 0, a bar of 14
    // starts at 786 and ends on pixel 799.
    m_overlayScrollBar->setGeometry(area.right() - width + 1, area.top(), width, area.height());
    m_overlayScrollBar->raise();
}

// Order matters here: the snapshot is taken while the old cells still stand, and every cell is
// then given back before the new geometry is used, so that each path in view asks for its item
// again. The selection is dropped without a call to the delegate, while the focus stays if its
// path still exists.
void QVCollectionView::reloadDataAnimated(bool animated) {
    QVDebugLog(u"grid", u"grid reloaded"_s);
    // An empty grid has nothing to fade from; a snapshot of a large one costs the main thread.
    if (animated && isVisible() && !m_cells.isEmpty())
        crossFade();
    recount();
    // A copy of the keys, since the loop takes entries out of m_cells.
    const QList<QVIndexPath> shown = m_cells.keys();
    for (const QVIndexPath& path : shown) {
        QVItemView* cell = m_cells.take(path);
        cell->prepareForReuse();
        cell->move(ParkedPosition);
        m_freeCells << cell;
    }
    m_selected.reset();
    if (m_focused && (m_focused->section >= m_counts.size() || m_focused->item >= m_counts.at(m_focused->section)))
        m_focused.reset();
    relayout();
    // relayout fills only headers that are new; this second pass also renews the ones that stayed
    // in view.
    layoutCells(true);
}

void QVCollectionView::crossFade() {
    // A reload during a fade fades from what shows now: the earlier snapshot goes first, so
    // that snapshots neither pile up nor end up in each other.
    delete m_fadeSnapshot.data();
    auto* snapshot = new QLabel(viewport());
    m_fadeSnapshot = snapshot;
    // The label has not been shown yet, so it is not part of the picture it is about to hold.
    snapshot->setPixmap(viewport()->grab());
    snapshot->setGeometry(viewport()->rect());
    // Lets clicks through to the new cells below while the fade runs.
    snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = new QGraphicsOpacityEffect(snapshot);
    snapshot->setGraphicsEffect(effect);
    snapshot->show();
    // The effect and the animation are children of the label, so deleting it, at the end or for a
    // newer fade, takes them along.
    auto* fade = new QPropertyAnimation(effect, "opacity", snapshot);
    fade->setDuration(250);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
    fade->start();
}

// The last parked cell is reused first. The event filter is installed only when a cell is made,
// since it stays on through every reuse.
QVItemView* QVCollectionView::dequeueCell() {
    if (!m_freeCells.isEmpty())
        return m_freeCells.takeLast();
    auto* cell = new QVItemView(viewport());
    cell->installEventFilter(this);
    ++m_cellsMade;
    return cell;
}

QVCollectionHeaderView* QVCollectionView::dequeueHeader() {
    if (!m_freeHeaders.isEmpty())
        return m_freeHeaders.takeLast();
    return new QVCollectionHeaderView(viewport());
}

// Brings the cells in line with the scroll position: works out the paths in view, parks cells
// outside them, then places the rest. Parking comes first so that its cells can serve the new
// paths in the same pass. With refreshItems the cells that stay ask for their items again as well;
// otherwise only the newly assigned ones do.
void QVCollectionView::layoutCells(bool refreshItems) {
    const int scroll = verticalScrollBar()->value();
    const qreal top = scroll;
    const qreal bottom = scroll + viewport()->height();
    QSet<QVIndexPath> needed;
    for (int section = 0; section < m_layout.sectionCount(); ++section) {
        const auto [first, count] = m_layout.itemsInBand(section, top, bottom);
        for (int item = first; item < first + count; ++item)
            needed.insert({section, item});
    }
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (needed.contains(it.key())) {
            ++it;
            continue;
        }
        // Parked outside the viewport rather than hidden: hiding and showing widgets on
        // every scroll step costs more than painting them.
        it.value()->prepareForReuse();
        it.value()->move(ParkedPosition);
        m_freeCells << it.value();
        it = m_cells.erase(it);
    }
    // Showing a child of a visible widget asks the X server where the pointer is (for enter
    // and leave events), a round trip per cell. A grid filling an empty view shows its
    // cells while the view is hidden, then the view once, which asks once.
    const bool fillingEmptyView = m_cells.isEmpty() && needed.size() >= 8 && viewport()->isVisible();
    if (fillingEmptyView)
        viewport()->hide();
    for (const QVIndexPath& path : needed) {
        QVItemView* cell = m_cells.value(path);
        const bool fresh = !cell;
        if (fresh) {
            cell = dequeueCell();
            m_cells.insert(path, cell);
        }
        // Layout rectangles are in content coordinates: a cell at 900 with the grid scrolled to
        // 700 lands at 200 in the viewport.
        cell->setGeometry(m_layout.itemRect(path.section, path.item).translated(0, -scroll).toRect());
        if ((fresh || refreshItems) && m_dataSource)
            cell->setItem(m_dataSource->collectionViewItemForRepresentedObjectAtIndexPath(this, path));
        cell->setShowsFocusRing(m_focused == path && hasFocus());
        // isHidden looks at the cell's own state. isVisible would be false for every cell while
        // the viewport is hidden above, even for those already shown.
        if (cell->isHidden())
            cell->show();
    }
    if (fillingEmptyView)
        viewport()->show();
    layoutHeaders(refreshItems);
}

// Works like layoutCells, but spare headers are hidden rather than parked. A section whose header
// has no height gets no widget.
void QVCollectionView::layoutHeaders(bool refresh) {
    const int scroll = verticalScrollBar()->value();
    const QRectF band(0, scroll, viewport()->width(), viewport()->height());
    for (auto it = m_headers.begin(); it != m_headers.end();) {
        const QRectF rect = m_layout.headerRect(it.key());
        if (it.key() < m_layout.sectionCount() && rect.height() > 0 && rect.intersects(band)) {
            ++it;
            continue;
        }
        it.value()->hide();
        m_freeHeaders << it.value();
        it = m_headers.erase(it);
    }
    for (int section = 0; section < m_layout.sectionCount(); ++section) {
        const QRectF rect = m_layout.headerRect(section);
        if (rect.height() <= 0 || !rect.intersects(band))
            continue;
        QVCollectionHeaderView* header = m_headers.value(section);
        const bool fresh = !header;
        if (fresh) {
            header = dequeueHeader();
            m_headers.insert(section, header);
        }
        // A reload asks again for the headers it keeps, as for the cells: the section at
        // an index may now be another one, or the same one with other texts.
        if (fresh || refresh)
            fillHeader(header, section);
        header->setGeometry(rect.translated(0, -scroll).toRect());
        header->show();
    }
}

// A recycled header still carries another section's texts, so each one is set, even to nothing. In
// both branches setTitle must come second only when it supplies the text: it rewrites the
// attributed title, and would wipe one set before it.
void QVCollectionView::fillHeader(QVCollectionHeaderView* header, int section) {
    if (!m_dataSource)
        return;
    const std::optional<QString> attributed = m_dataSource->collectionViewAttributedTitleForSection(this, section);
    if (attributed) {
        header->setTitle(std::nullopt);
        header->setAttributedTitle(attributed);
    } else {
        header->setAttributedTitle(std::nullopt);
        header->setTitle(m_dataSource->collectionViewTitleForSection(this, section));
    }
    header->setSubtitle(m_dataSource->collectionViewSubtitleForSection(this, section));
}

// Only cells assigned to a path are returned; parked ones are left out.
QList<QVItemView*> QVCollectionView::visibleCells() const {
    return m_cells.values();
}

void QVCollectionView::scrollToTopAnimated(bool animated) {
    if (m_counts.isEmpty() || m_counts.first() == 0)
        return;
    if (!animated) {
        verticalScrollBar()->setValue(0);
        return;
    }
    // No start value is set, so the animation begins where the bar stands. Each step changes the
    // bar's value and so lays out the cells on the way.
    auto* scroll = new QPropertyAnimation(verticalScrollBar(), "value", this);
    scroll->setDuration(250);
    scroll->setEndValue(0);
    scroll->start(QAbstractAnimation::DeleteWhenStopped);
}

void QVCollectionView::deselectAllItems() {
    if (!m_selected)
        return;
    // The path is copied and the selection cleared before the delegate is called, so a delegate
    // that changes the selection from its callback starts from a settled state.
    const QVIndexPath previous = *m_selected;
    m_selected.reset();
    if (m_delegate)
        m_delegate->collectionViewDidDeselectItem(this, itemAtIndexPath(previous), previous);
}

// The item comes from the cell on show, so a path scrolled out of view gives null, and the
// delegate calls can carry a null item.
std::shared_ptr<QVItem> QVCollectionView::itemAtIndexPath(QVIndexPath indexPath) const {
    QVItemView* cell = m_cells.value(indexPath);
    return cell ? cell->item() : nullptr;
}

// Choosing the selected path again does nothing. Otherwise the delegate hears of the old item's
// deselection before the new selection.
void QVCollectionView::selectItemAtIndexPath(QVIndexPath indexPath) {
    if (m_selected == indexPath)
        return;
    deselectAllItems();
    m_selected = indexPath;
    if (m_delegate)
        m_delegate->collectionViewDidSelectItem(this, itemAtIndexPath(indexPath), indexPath);
}

void QVCollectionView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// The distances are ignored because layoutCells computes each position from the bar's value, so no
// rounding error builds up.
void QVCollectionView::scrollContentsBy(int, int) {
    // When the grid last moved, for the benches that time its pictures after a scroll.
    QVDebugLog(u"grid", u"grid scrolled to %1"_s, verticalScrollBar()->value());
    layoutCells(false);
}

bool QVCollectionView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Paint && m_backgroundColor.isValid()) {
        // A translucent colour lies over what is beneath the grid (the item page's artwork).
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), m_backgroundColor);
        // Ends the paint event here; with no valid colour set, the base class handles it instead.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool QVCollectionView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Of the viewport's children, only the cells are watched.
    const bool onCell = watched->parent() == viewport() &&
                        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
                        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (!onCell)
        return QAbstractScrollArea::eventFilter(watched, event);
    // The release goes to the widget the press went to, wherever a reload in between put
    // it; the cell under the pointer is found from the pointer's place on the screen.
    const QPoint at = viewport()->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    // m_cells has no parked cells, so only a cell assigned to a path can be found.
    std::optional<QVIndexPath> under;
    for (auto it = m_cells.cbegin(); it != m_cells.cend() && !under; ++it)
        if (it.value()->geometry().contains(at))
            under = it.key();
    if (type == QEvent::MouseButtonPress) {
        // The press is only noted and still reaches the cell. Any left release then clears it, and
        // selects only over the same path: pressing on item 3 and letting go over item 5 does
        // nothing.
        m_pressed = under;
    } else if (const std::optional<QVIndexPath> pressed = std::exchange(m_pressed, std::nullopt);
               under && under == pressed) {
        setFocused(*under);
        selectItemAtIndexPath(*under);
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// Returns to the cell focused before, if there is one. setFocused runs even when the path is
// unchanged, because the ring also depends on hasFocus.
void QVCollectionView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    if (!m_focused)
        m_focused = firstIndexPathInView();
    setFocused(m_focused);
}

// Checks the path against the current counts first, as a remembered path may no longer exist.
// `whole` asks for the full cell inside the viewport rather than any overlap.
bool QVCollectionView::isInView(QVIndexPath indexPath, bool whole) const {
    if (indexPath.section >= m_layout.sectionCount() || indexPath.item >= m_counts.value(indexPath.section))
        return false;
    const QRectF band(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    const QRectF rect = m_layout.itemRect(indexPath.section, indexPath.item);
    return whole ? band.contains(rect) : band.intersects(rect);
}

std::optional<QVIndexPath> QVCollectionView::firstIndexPathInView() const {
    // The first cell wholly in view, else the first one partly in view (a view lower
    // than a cell).
    std::optional<QVIndexPath> first, firstWhole;
    for (const QVIndexPath& path : m_cells.keys()) {
        // Section decides before item, so (0, 9) comes before (1, 0); an empty candidate gives way
        // to any path. The keys may therefore come in any order.
        const auto before = [&path](const std::optional<QVIndexPath>& other) {
            return !other || path.section < other->section ||
                   (path.section == other->section && path.item < other->item);
        };
        if (before(first))
            first = path;
        if (isInView(path, true) && before(firstWhole))
            firstWhole = path;
    }
    return firstWhole ? firstWhole : first;
}

// Stores the path and updates the ring of every cell on show, which also clears the old one. It
// does not scroll.
void QVCollectionView::setFocused(std::optional<QVIndexPath> indexPath) {
    m_focused = indexPath;
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it)
        it.value()->setShowsFocusRing(m_focused == it.key() && hasFocus());
}

void QVCollectionView::scrollToVisible(QVIndexPath indexPath) {
    const QRectF rect = m_layout.itemRect(indexPath.section, indexPath.item);
    QScrollBar* bar = verticalScrollBar();
    // A cell in the section's first row brings the header with it: with its top at 340 and a
    // header of 40, a grid at 320 moves to 300. Cells in later rows align with their own top.
    if (rect.top() - m_layout.headerRect(indexPath.section).height() < bar->value())
        bar->setValue(int(rect.top() - (indexPath.item < m_layout.columnInfo().count
                                            ? m_layout.headerRect(indexPath.section).height()
                                            : 0)));
    else if (rect.bottom() > bar->value() + viewport()->height())
        bar->setValue(int(std::ceil(rect.bottom())) - viewport()->height());
}

void QVCollectionView::moveFocus(int key) {
    if (m_counts.isEmpty())
        return;
    // Scrolled away from the focused cell (by the wheel or the scroll bar), the keyboard
    // starts again from what the user sees, rather than throwing the grid back.
    if (!m_focused || !isInView(*m_focused, false)) {
        // The key is used up by this: it only puts the focus on a visible cell, and the next one
        // moves from there. With no cell in view, the move goes on from the old focus or the first
        // item.
        if (const auto inView = firstIndexPathInView()) {
            setFocused(inView);
            return;
        }
    }
    QVIndexPath path = m_focused.value_or(QVIndexPath{0, 0});
    const int columns = m_layout.columnInfo().count;
    int step = 0;
    switch (key) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -columns; break;
    case Qt::Key_Down: step = columns; break;
    default: return;
    }
    // With 4 columns and 10 items, Down from item 5 reaches 9, but from item 7 it gives 11 and
    // goes to the first item of the next section that has any. Up from item 2 gives -2 and goes to
    // the last item of the previous such section. With no such section the focus stays.
    const int target = path.item + step;
    if (target >= 0 && target < m_counts.value(path.section)) {
        path.item = target;
    } else if (target < 0) {
        int section = path.section - 1;
        while (section >= 0 && m_counts.at(section) == 0)
            --section;
        if (section < 0)
            return;
        path = {section, m_counts.at(section) - 1};
    } else {
        int section = path.section + 1;
        while (section < m_counts.size() && m_counts.at(section) == 0)
            ++section;
        if (section >= m_counts.size())
            return;
        path = {section, 0};
    }
    // The scroll lays out the cells at once, so the target has its widget by the time setFocused
    // hands out the ring.
    scrollToVisible(path);
    setFocused(path);
}

void QVCollectionView::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    // Worked out before the switch because the Menu key and Shift+F10 have no case of their own
    // and are handled after it.
    const bool menu = event->key() == Qt::Key_Menu ||
                      (event->key() == Qt::Key_F10 && event->modifiers().testFlag(Qt::ShiftModifier));
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        moveFocus(event->key());
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A focused cell scrolled out of view comes back first, so that its item is there
        // to select and the user sees what Return chose.
        if (m_focused) {
            scrollToVisible(*m_focused);
            selectItemAtIndexPath(*m_focused);
        }
        return;
    // These four keys move the view and leave the focus where it is. setValue keeps within the
    // range, so Page Up near the top simply stops at 0.
    case Qt::Key_Home: bar->setValue(0); return;
    case Qt::Key_End: bar->setValue(bar->maximum()); return;
    case Qt::Key_PageUp: bar->setValue(bar->value() - bar->pageStep()); return;
    case Qt::Key_PageDown: bar->setValue(bar->value() + bar->pageStep()); return;
    default: break;
    }
    if (menu && m_focused) {
        // A focused path out of view has no cell; the key then opens no menu but is still used up.
        if (QVItemView* cell = m_cells.value(*m_focused))
            cell->showContextMenu(cell->rect().center());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
