#include "browse/QVItemViewController.h"

QVItemViewController::QVItemViewController(QWidget* parent) : QWidget(parent) {
    m_collectionView = new QVCollectionView(this);
    m_collectionView->setDataSource(this);
    m_collectionView->setDelegate(this);
    setFocusProxy(m_collectionView);
}

QVItemViewController::~QVItemViewController() {
    m_collectionView->setDataSource(nullptr);
    m_collectionView->setDelegate(nullptr);
}

void QVItemViewController::setItem(const std::shared_ptr<QVItem>& item) {
    m_item = item;
    setWindowTitle(item ? item->title() : QString());
    m_collectionView->reloadData();
}

void QVItemViewController::resizeEvent(QResizeEvent*) {
    m_collectionView->setGeometry(rect());
}

qint64 QVItemViewController::collectionViewNumberOfItemsInSection(QVCollectionView*, int section) {
    return tabular() ? tabular()->numberOfItemsInSection(section) : 0;
}

std::shared_ptr<QVItem> QVItemViewController::collectionViewItemForRepresentedObjectAtIndexPath(QVCollectionView*,
                                                                                                 QVIndexPath path) {
    return tabular() ? tabular()->itemAtIndex(path.item, path.section) : nullptr;
}

std::optional<qint64> QVItemViewController::numberOfSectionsInCollectionView(QVCollectionView*) {
    return tabular() ? tabular()->numberOfSections() : 0;
}

std::optional<QString> QVItemViewController::collectionViewTitleForSection(QVCollectionView*, int section) {
    return tabular() ? tabular()->titleForSection(section) : std::nullopt;
}

std::optional<QString> QVItemViewController::collectionViewSubtitleForSection(QVCollectionView*, int section) {
    return tabular() ? tabular()->subtitleForSection(section) : std::nullopt;
}

void QVItemViewController::collectionViewDidSelectItem(QVCollectionView* view, const std::shared_ptr<QVItem>& item,
                                                       QVIndexPath) {
    view->deselectAllItems();
    if (item && m_selectionHandler)
        m_selectionHandler(item);
}

std::shared_ptr<QVTabularItemController> QVTabularItemController::create(const std::shared_ptr<QVItem>& item,
                                                                         QVItemViewer* viewer) {
    auto* page = dynamic_cast<QVItemViewController*>(viewer);
    if (!page)
        return nullptr;
    std::shared_ptr<QVTabularItemController> controller(new QVTabularItemController(viewer));
    std::weak_ptr<QVTabularItemController> weak = controller;
    page->setSelectionHandler([weak](const std::shared_ptr<QVItem>& chosen) {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto delegate = self->m_delegate.lock())
            delegate->itemControllerDidSelectItem(self.get(), chosen);
    });
    page->setItem(item);
    return controller;
}
