#pragma once
// For now the page of a tabular item (a series, a group of episodes) is the grid of its
// sections and sub-items, and its controller passes the chosen sub-item on; the item page
// with its artwork, seasons and downloads replaces both. Main thread only.

#include "browse/QVCollectionView.h"
#include "catalogue/QVTabularItem.h"
#include "libraries/QVItemControllerDelegate.h"

#include <QWidget>

#include <memory>

class QVItemViewController : public QWidget,
                             public QVItemViewer,
                             public QVCollectionViewDataSource,
                             public QVCollectionViewDelegate {
public:
    explicit QVItemViewController(QWidget* parent = nullptr);
    ~QVItemViewController() override;

    void setItem(const std::shared_ptr<QVItem>& item);
    // Told of the sub-item the user chose.
    void setSelectionHandler(std::function<void(const std::shared_ptr<QVItem>&)> handler) {
        m_selectionHandler = std::move(handler);
    }
    QVCollectionView* collectionView() const { return m_collectionView; }

    qint64 collectionViewNumberOfItemsInSection(QVCollectionView* view, int section) override;
    std::shared_ptr<QVItem> collectionViewItemForRepresentedObjectAtIndexPath(QVCollectionView* view,
                                                                              QVIndexPath indexPath) override;
    std::optional<qint64> numberOfSectionsInCollectionView(QVCollectionView* view) override;
    std::optional<QString> collectionViewTitleForSection(QVCollectionView* view, int section) override;
    std::optional<QString> collectionViewSubtitleForSection(QVCollectionView* view, int section) override;
    void collectionViewDidSelectItem(QVCollectionView* view, const std::shared_ptr<QVItem>& item,
                                     QVIndexPath indexPath) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    const QVTabularItem* tabular() const { return dynamic_cast<const QVTabularItem*>(m_item.get()); }

    std::shared_ptr<QVItem> m_item;
    QVCollectionView* m_collectionView = nullptr;
    std::function<void(const std::shared_ptr<QVItem>&)> m_selectionHandler;
};

// The controller of such a page.
class QVTabularItemController : public QVItemController, public std::enable_shared_from_this<QVTabularItemController> {
public:
    // `viewer` must be a QVItemViewController (the page the window made); it is not owned.
    [[nodiscard]] static std::shared_ptr<QVTabularItemController> create(const std::shared_ptr<QVItem>& item,
                                                                         QVItemViewer* viewer);
    QVItemViewer* viewer() const override { return m_viewer; }
    void setDelegate(std::weak_ptr<QVItemControllerDelegate> delegate) override { m_delegate = std::move(delegate); }

private:
    explicit QVTabularItemController(QVItemViewer* viewer) : m_viewer(viewer) {}

    QVItemViewer* m_viewer;
    std::weak_ptr<QVItemControllerDelegate> m_delegate;
};
