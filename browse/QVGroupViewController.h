#pragma once
// The page of one group of a library: a grid of its items, a spinner with the library's
// loading text while items load, and, when the group has sections, the sections bar in the
// navigation bar's title place. The group controller drives it as a QVGroupViewer; it
// reports the user's choices back. Pages are appended as they come, and the next one is
// asked for once the last row comes into view.
//
// Main thread only. The window that shows the page owns it, and reports its pop to the
// library controller before it deletes the page.

#include "browse/QVCollectionView.h"
#include "browse/QVSectionsBar.h"
#include "libraries/QVGroupViewer.h"
#include "widgets/QVReloadable.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class LNProgressIndicator;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

class QVGroupViewController : public QWidget,
                              public QVGroupViewer,
                              public QVReloadable,
                              public QVCollectionViewDataSource,
                              public QVCollectionViewDelegate,
                              public QVSectionsBarDelegate {
public:
    explicit QVGroupViewController(QWidget* parent = nullptr);
    ~QVGroupViewController() override;

    void setLibrary(const QVLibraryPtr& library) override { m_library = library; }
    void setGroup(const std::shared_ptr<QVGroup>& group) override;
    void setSection(const std::shared_ptr<QVSection>& section) override;
    void setPreferredThumbnailRatio(double ratio) override;
    void setItems(const std::optional<QVItem::ItemList>& items, bool byAppending, bool hasMore) override;
    void replaceItems(const std::optional<QVItem::ItemList>& items, bool hasMore) override;
    void setLoading(bool loading) override;
    void setLoadingInformativeText(const std::optional<QString>& text) override;
    std::shared_ptr<QVGroupViewerDelegate> groupViewerDelegate() const override { return m_delegate.lock(); }
    void setGroupViewerDelegate(std::weak_ptr<QVGroupViewerDelegate> delegate) override {
        m_delegate = std::move(delegate);
    }

    bool isLoading() const { return m_loading; }
    // No while loading.
    std::optional<bool> canReload() const override { return !m_loading; }
    void reload() override;

    const QVLibraryPtr& library() const { return m_library; }
    const std::shared_ptr<QVGroup>& group() const { return m_group; }
    const std::shared_ptr<QVSection>& section() const { return m_section; }
    const QVItem::ItemList& items() const { return m_items; }
    QVCollectionView* collectionView() const { return m_collectionView; }
    QVSectionsBar* sectionsBar() const { return m_sectionsBar; }
    LNProgressIndicator* progressIndicator() const { return m_progressIndicator; }
    QLabel* loadingLabel() const { return m_loadingLabel; }
    qreal loadingLabelOpacity() const;

    qint64 collectionViewNumberOfItemsInSection(QVCollectionView* view, int section) override;
    std::shared_ptr<QVItem> collectionViewItemForRepresentedObjectAtIndexPath(QVCollectionView* view,
                                                                              QVIndexPath indexPath) override;
    std::optional<qint64> numberOfSectionsInCollectionView(QVCollectionView*) override { return 1; }
    void collectionViewDidSelectItem(QVCollectionView* view, const std::shared_ptr<QVItem>& item,
                                     QVIndexPath indexPath) override;
    void sectionsBarDidSelectSection(QVSectionsBar* bar, const std::shared_ptr<QVSection>& section) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Placement { FromTheTop, Appended, InPlace };
    void showItems(const std::optional<QVItem::ItemList>& items, Placement placement, bool hasMore);
    void fadeLabel(qreal opacity);
    void showLabelOnlyOverEmptyGrid();
    void requestMoreIfAtEnd();
    void layoutSpinner();

    std::weak_ptr<QVGroupViewerDelegate> m_delegate;
    QVLibraryPtr m_library;
    std::shared_ptr<QVGroup> m_group;
    std::shared_ptr<QVSection> m_section;
    QVItem::ItemList m_items;
    std::optional<QString> m_loadingText;
    bool m_loading = false;
    bool m_hasMore = false;
    bool m_moreRequested = false;
    QVCollectionView* m_collectionView = nullptr;
    QVSectionsBar* m_sectionsBar = nullptr;
    LNProgressIndicator* m_progressIndicator = nullptr;
    QLabel* m_loadingLabel = nullptr;
    QGraphicsOpacityEffect* m_labelOpacity = nullptr;
    QPointer<QPropertyAnimation> m_labelFade; // the fade under way, if any
};
