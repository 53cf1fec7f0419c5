// grid_vs_listview: scrolls QVCollectionView and a plain QListView in icon mode (a
// delegate painting the same poster and two lines in the same cell size) over 10,000 items
// whose posters are already in the image store, one row per step, top to bottom, and
// reloads both. The grid's cells ask the real product database (in a temporary folder)
// for their badges, as in the application. Prints each one's median cost per cell shown
// for a scroll step (layout, items, paint) and for a reload, then
// "scroll-ratio R reload-ratio R cells-max N". Offscreen, pixel ratio 1, 1280 × 800.

#include "browse/QVCollectionView.h"
#include "browse/QVImageGenerator.h"
#include "browse/QVItemView.h"
#include "catalogue/QVDatabase.h"
#include "core/QVKVCache.h"
#include "core/kd/KDImageStore.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int ItemCount = 10000;
const QSize Window(1280, 800);

// The item number gives everything shown: item 75 is "Film number 75" with the year 1955, as the
// years repeat after 70 items.
class PosterItem : public QVItem {
public:
    explicit PosterItem(int index) : m_index(index) {}
    QString title() const override { return QStringLiteral("Film number %1").arg(m_index); }
    std::optional<QString> subtitle() const override { return QStringLiteral("%1").arg(1950 + m_index % 70); }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QString> basename() const override { return title() + QStringLiteral(".mkv"); }
    std::optional<QUrl> imageURL() const override { return posterURL(m_index); }
    // The 10,000 items share 50 posters, so item 123 shows poster 23. The number must match the
    // posters main puts in the store.
    static QUrl posterURL(int index) { return QUrl(QStringLiteral("bench://poster/%1").arg(index % 50)); }

private:
    int m_index;
};

class Source : public QVCollectionViewDataSource {
public:
    QVItem::ItemList items;
    qint64 collectionViewNumberOfItemsInSection(QVCollectionView*, int) override { return items.size(); }
    std::shared_ptr<QVItem> collectionViewItemForRepresentedObjectAtIndexPath(QVCollectionView*, QVIndexPath path) override {
        return items.value(path.item);
    }
};

// The same items for the list view. The model is flat, so a valid parent has no rows; data expects
// an index within the list, as it uses the item without a check.
class Model : public QAbstractListModel {
public:
    QVItem::ItemList items;
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(items.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(items.value(index.row())->title()) : QVariant();
    }
    // Nothing changes between the two calls: the reset alone makes the view drop what it knows of
    // the rows, as a reload does.
    void reset() {
        beginResetModel();
        endResetModel();
    }
};

class PosterDelegate : public QStyledItemDelegate {
public:
    // Points to the model's own list and does not own it, so the model has to outlive the
    // painting.
    QVItem::ItemList* items = nullptr;
    std::shared_ptr<KDImageStore> store;
    QSize cell;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& item = items->at(index.row());
        // The image leaves 10 pixels at the top and sides and 70 below it, where the title (20
        // high) and the subtitle (16 high) are drawn.
        const QRect image(option.rect.x() + 10, option.rect.y() + 10, cell.width() - 20, cell.height() - 80);
        painter->drawImage(image, store->cachedImageWithURL(*item->imageURL(), image.size(), KDImageResizingTypeFill));
        painter->drawText(QRect(image.x(), image.bottom() + 5, image.width(), 20), Qt::AlignHCenter, item->title());
        painter->drawText(QRect(image.x(), image.bottom() + 25, image.width(), 16), Qt::AlignHCenter,
                          item->subtitle().value_or(QString()));
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return cell; }
};

// Takes a copy, so sorting leaves the caller's order alone. Of 15 values it gives the eighth, of
// an even number the upper of the middle two, and of none 0.
double median(QList<double> values) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Scrolls one row per step to the bottom; the cost of each step per cell shown, in µs.
template <typename Step> QList<double> scrollCosts(QAbstractScrollArea& view, int rowHeight, Step cellsShown) {
    QList<double> costs;
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    QApplication::processEvents();
    QElapsedTimer timer;
    while (bar->value() < bar->maximum()) {
        timer.start();
        bar->setValue(bar->value() + rowHeight);
        // repaint paints before it returns, while update would leave the painting to a later
        // event, outside the measured time.
        view.viewport()->repaint();
        const double micros = double(timer.nsecsElapsed()) / 1000.0;
        // The cells are counted after the time was taken, and at least 1 is assumed, so that an
        // empty view does not divide by zero.
        costs << micros / std::max(1, cellsShown());
        QApplication::processEvents();
    }
    return costs;
}

template <typename Reload, typename Count> QList<double> reloadCosts(QAbstractScrollArea& view, Reload reload, Count cellsShown) {
    QList<double> costs;
    QElapsedTimer timer;
    for (int i = 0; i < 15; ++i) {
        timer.start();
        reload();
        view.viewport()->repaint();
        costs << double(timer.nsecsElapsed()) / 1000.0 / std::max(1, cellsShown());
        QApplication::processEvents();
    }
    return costs;
}

} // namespace

int main(int argc, char** argv) {
    // Both variables must be set before the application object is made, as Qt reads them while
    // starting its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    const QVKVCache::SharedCacheCloser closeCache; // what the run cached stays for the next
    // The folder goes away with its content at the end of main, so each run begins with a new
    // database.
    QTemporaryDir folder;
    QVDatabase::Options options;
    options.path = folder.filePath(QStringLiteral("qv.db"));
    auto database = std::make_shared<QVDatabase>(options);
    QVItemView::setDatabase(database);
    auto store = KDImageStore::create({});
    QVImageGenerator::setImageStore(store);

    const QSizeF cellSize = QVGridGeometry::itemSizeWithThumbnailRatio(2.0 / 3.0);
    const QSize imageSize = QVGridGeometry::imageRect(cellSize).size().toSize();
    // Poster i gets the hue 7 × i, from 0 to 343, so the 50 colours all differ. The posters are
    // stored at the size the grid's geometry gives its images.
    for (int i = 0; i < 50; ++i) {
        QImage poster(imageSize, QImage::Format_ARGB32_Premultiplied);
        poster.fill(QColor::fromHsv(i * 7 % 360, 120, 200));
        store->cacheImage(poster, {}, std::nullopt, PosterItem::posterURL(i), QSizeF(imageSize), KDImageResizingTypeFill);
    }
    QVItem::ItemList items;
    for (int i = 0; i < ItemCount; ++i)
        items << std::make_shared<PosterItem>(i);

    // Declared before the grid, which is given a plain pointer to it, so that it is destroyed
    // after the grid.
    Source source;
    source.items = items;
    QVCollectionView grid;
    grid.resize(Window);
    grid.setPreferredThumbnailRatio(2.0 / 3.0);
    grid.setDataSource(&source);
    grid.show();
    grid.reloadData();
    const int rowHeight = int(cellSize.height() + QVGridGeometry::VerticalSpacing);
    const auto gridCells = [&] { return int(grid.visibleCells().size()); };
    const QList<double> gridScroll = scrollCosts(grid, rowHeight, gridCells);
    const QList<double> gridReload = reloadCosts(grid, [&] { grid.reloadData(); }, gridCells);

    Model model;
    model.items = items;
    PosterDelegate delegate;
    delegate.items = &model.items;
    delegate.store = store;
    delegate.cell = cellSize.toSize();
    QListView list;
    list.setViewMode(QListView::IconMode);
    list.setUniformItemSizes(true);
    list.setMovement(QListView::Static);
    list.setResizeMode(QListView::Adjust);
    list.setGridSize(QSize(delegate.cell.width(), rowHeight));
    // Makes the scroll bar count pixels. Counting items, a step of rowHeight would jump over
    // hundreds of rows instead of one.
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setItemDelegate(&delegate);
    list.setModel(&model);
    list.resize(Window);
    list.show();
    QApplication::processEvents();
    const int columns = std::max(1, Window.width() / delegate.cell.width());
    // The list view has no cells to count, so the number is worked out: the rows that fit, rounded
    // up, plus one that may be partly in view. A height of 800 with rows of 300 gives 3 + 1 = 4
    // rows, times the columns.
    const auto listCells = [&] {
        const int rowsShown = int(std::ceil(double(list.viewport()->height()) / rowHeight)) + 1;
        return rowsShown * columns;
    };
    const QList<double> listScroll = scrollCosts(list, rowHeight, listCells);
    // The view lays its items out later by itself; the reload is timed with that layout.
    const QList<double> listReload = reloadCosts(list, [&] {
        model.reset();
        list.doItemsLayout();
    }, listCells);
    database->drain();

    // Above 1 the grid costs more per cell than the list view: 6 µs against 4 give 1.50. The tiny
    // lower bound avoids a division by zero when nothing was measured.
    const double scrollRatio = median(gridScroll) / std::max(1e-9, median(listScroll));
    const double reloadRatio = median(gridReload) / std::max(1e-9, median(listReload));
    std::printf("grid\tscroll-us-per-cell %.2f\treload-us-per-cell %.2f\tsteps %lld\n", median(gridScroll),
                median(gridReload), static_cast<long long>(gridScroll.size()));
    std::printf("listview\tscroll-us-per-cell %.2f\treload-us-per-cell %.2f\tsteps %lld\n", median(listScroll),
                median(listReload), static_cast<long long>(listScroll.size()));
    std::printf("scroll-ratio %.2f reload-ratio %.2f cells-max %d\n", scrollRatio, reloadRatio, grid.cellsMade());
    return 0;
}
