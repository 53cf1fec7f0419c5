#pragma once
// The grid on which group pages and item pages lay out items: one QVItemView per item,
// grouped in sections, each under an optional header. Only the cells and headers of the
// rows in view exist; they are recycled as the grid scrolls, so a frame's cost does not
// grow with the number of items. Its data source hands it items (not cells); its delegate
// hears which item was selected. Cells take their size from a thumbnail ratio.
//
// Keyboard: the arrows move a focus ring between cells without selecting (from the first
// cell in view when the focused one was scrolled away); Return or Enter scrolls the
// focused cell into view and selects it as a click does; Home, End, Page Up and Page Down
// scroll; the Menu key or Shift+F10 opens the focused cell's menu. Main thread only.

#include "catalogue/QVItem.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QPointer>

class QLabel;

#include <memory>
#include <optional>

#include "browse/QVGridGeometry.h"

class QScrollBar;
class QVCollectionHeaderView;
class QVCollectionView;
class QVItemView;

struct QVIndexPath {
    int section = 0;
    int item = 0;
    bool operator==(const QVIndexPath&) const = default;
};
inline size_t qHash(const QVIndexPath& path, size_t seed = 0) {
    return qHashMulti(seed, path.section, path.item);
}

// Counts and items are required; the rest answer nothing by default.
class QVCollectionViewDataSource {
public:
    virtual ~QVCollectionViewDataSource() = default;
    virtual qint64 collectionViewNumberOfItemsInSection(QVCollectionView* view, int section) = 0;
    virtual std::shared_ptr<QVItem> collectionViewItemForRepresentedObjectAtIndexPath(QVCollectionView* view,
                                                                                      QVIndexPath indexPath) = 0;
    virtual std::optional<qint64> numberOfSectionsInCollectionView(QVCollectionView*) { return std::nullopt; }
    virtual std::optional<QString> collectionViewTitleForSection(QVCollectionView*, int) { return std::nullopt; }
    virtual std::optional<QString> collectionViewSubtitleForSection(QVCollectionView*, int) { return std::nullopt; }
    // Rich text the data source styled itself.
    virtual std::optional<QString> collectionViewAttributedTitleForSection(QVCollectionView*, int) {
        return std::nullopt;
    }
};

class QVCollectionViewDelegate {
public:
    virtual ~QVCollectionViewDelegate() = default;
    // The item is null when the grid holds no cell at the index path.
    virtual void collectionViewDidSelectItem(QVCollectionView*, const std::shared_ptr<QVItem>&, QVIndexPath) {}
    virtual void collectionViewDidDeselectItem(QVCollectionView*, const std::shared_ptr<QVItem>&, QVIndexPath) {}
};

class QVCollectionView : public QAbstractScrollArea {
public:
    explicit QVCollectionView(QWidget* parent = nullptr);
    ~QVCollectionView() override;

    // Not owned: the data source and the delegate outlive the grid or clear themselves.
    QVCollectionViewDataSource* dataSource() const { return m_dataSource; }
    void setDataSource(QVCollectionViewDataSource* dataSource);
    QVCollectionViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(QVCollectionViewDelegate* delegate) { m_delegate = delegate; }

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    double preferredThumbnailRatio() const { return m_preferredThumbnailRatio; }
    void setPreferredThumbnailRatio(double ratio);
    QSizeF itemSize() const { return m_itemSize; }
    void setItemSize(const QSizeF& size);

    void reloadData() { reloadDataAnimated(false); }
    // Animated: a 0.25 s cross-fade from a snapshot of what was shown (none when no cell was).
    void reloadDataAnimated(bool animated);
    // Nothing when there is no first item.
    void scrollToTopAnimated(bool animated);
    void deselectAllItems();
    // The item of the cell shown at the index path, or null when there is none.
    std::shared_ptr<QVItem> itemAtIndexPath(QVIndexPath indexPath) const;
    // As a click on the cell does.
    void selectItemAtIndexPath(QVIndexPath indexPath);

    // For tests and tools.
    const QVGridGeometry::Layout& layout() const { return m_layout; }
    QList<QVItemView*> visibleCells() const;
    QVItemView* cellAtIndexPath(QVIndexPath indexPath) const { return m_cells.value(indexPath); }
    std::optional<QVIndexPath> focusedIndexPath() const { return m_focused; }
    std::optional<QVIndexPath> selectedIndexPath() const { return m_selected; }
    QVCollectionHeaderView* headerForSection(int section) const { return m_headers.value(section); }
    QList<QVIndexPath> indexPathsInView() const { return m_cells.keys(); }
    int cellsMade() const { return m_cellsMade; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recount();
    void relayout();
    void layoutCells(bool refreshItems);
    void layoutHeaders(bool refresh);
    QVItemView* dequeueCell();
    QVCollectionHeaderView* dequeueHeader();
    void fillHeader(QVCollectionHeaderView* header, int section);
    void updateScrollRange();
    void placeScrollBar();
    void moveFocus(int key);
    void setFocused(std::optional<QVIndexPath> indexPath);
    void scrollToVisible(QVIndexPath indexPath);
    // Whether the cell's rectangle lies in view, wholly or in part.
    bool isInView(QVIndexPath indexPath, bool whole) const;
    std::optional<QVIndexPath> firstIndexPathInView() const;
    void crossFade();

    QVCollectionViewDataSource* m_dataSource = nullptr;
    QVCollectionViewDelegate* m_delegate = nullptr;
    QColor m_backgroundColor;
    double m_preferredThumbnailRatio = 0;
    QSizeF m_itemSize;
    QList<int> m_counts;
    QList<qreal> m_headerHeights;
    QVGridGeometry::Layout m_layout;
    QHash<QVIndexPath, QVItemView*> m_cells;
    QList<QVItemView*> m_freeCells;
    // The snapshot of a reload's fade while it runs; the next reload replaces it.
    QPointer<QLabel> m_fadeSnapshot;
    QHash<int, QVCollectionHeaderView*> m_headers;
    QList<QVCollectionHeaderView*> m_freeHeaders;
    std::optional<QVIndexPath> m_selected;
    std::optional<QVIndexPath> m_focused;
    // The cell a left button went down on, by place in the grid rather than by widget: a
    // reload before the release hands the cells out again.
    std::optional<QVIndexPath> m_pressed;
    QScrollBar* m_overlayScrollBar = nullptr;
    int m_cellsMade = 0;
};
