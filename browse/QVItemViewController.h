#pragma once
// The page of one series (any tabular item): its artwork at the right faded into a colour
// taken from it, an information panel across the top, the grid of its seasons and
// episodes below, and in the navigation bar a downloads button (how many offers the
// user's torrent sites have) and the subscribe button. The item controller drives it as
// its viewer; the page reports the user's choices back.
//
// The views are built on first showing (or loadViewIfNeeded()); every state given before,
// the downloads state included, is kept and applied then. The grid has the keyboard once
// the page is on top; Tab goes on to the downloads and subscribe buttons. Main thread only. The window
// that shows the page owns it.

#include "browse/QVCollectionView.h"
#include "browse/QVItemPageViewer.h"
#include "torrents/views/QVDownloadsViewControllerDelegate.h"
#include "widgets/QVPopover.h"
#include "widgets/ViewControllerQVNavigationController.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QMessageBox;
class QVCloudDownloadsButton;
class QVItemBackgroundView;
class QVItemInfoView;
class QVSubscribeButton;
class QVTabularItem;

class QVItemViewController : public QWidget,
                             public QVItemPageViewer,
                             public QVDownloadsViewControllerDelegate,
                             public QVCollectionViewDataSource,
                             public QVCollectionViewDelegate,
                             public QVViewControllerAppearance {
    Q_OBJECT
public:
    explicit QVItemViewController(QWidget* parent = nullptr);
    ~QVItemViewController() override;

    bool isViewLoaded() const { return m_collectionView != nullptr; }
    void loadViewIfNeeded();

    // QVItemPageViewer
    void setDownloads(const Downloads& downloads, bool loading, const std::optional<platform::Error>& error,
                      bool animated) override;
    void reloadDataAnimated(bool animated) override;
    std::shared_ptr<QVItem> item() const override { return m_item; }
    void setItem(const std::shared_ptr<QVItem>& item) override;
    std::shared_ptr<QVItem> tabularItem() const override { return m_tabularItem; }
    void setTabularItem(const std::shared_ptr<QVItem>& item) override;
    std::shared_ptr<QVTitleInfo> titleInfo() const override { return m_titleInfo; }
    void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) override;
    void setTitleInfoLoading(bool loading) override;
    QImage backgroundImage() const override { return m_backgroundImage; }
    void setBackgroundImage(const QImage& image) override;
    std::shared_ptr<QVColorArt> colorArt() const override { return m_colorArt; }
    void setColorArt(const std::shared_ptr<QVColorArt>& colorArt) override;
    void setItemViewerDelegate(std::weak_ptr<QVItemViewerDelegate> delegate) override { m_delegate = std::move(delegate); }

    const Downloads& downloads() const { return m_downloads; }
    const std::optional<platform::Error>& downloadsError() const { return m_downloadsError; }
    bool isLoadingDownloads() const { return m_loadingDownloads; }

    // The views, built on first use.
    QVItemBackgroundView* backgroundView();
    QVItemInfoView* infoView();
    QVCollectionView* collectionView();
    QVCloudDownloadsButton* downloadsButton();
    QVSubscribeButton* subscribeButton();
    QVPopover* popover() const { return m_popover; }

    // The buttons' actions, as their clicks.
    void downloadsClicked();
    void subscriptionSettingsClicked();
    void closePopover();

    // Grid data source and delegate.
    std::optional<qint64> numberOfSectionsInCollectionView(QVCollectionView* view) override;
    qint64 collectionViewNumberOfItemsInSection(QVCollectionView* view, int section) override;
    std::shared_ptr<QVItem> collectionViewItemForRepresentedObjectAtIndexPath(QVCollectionView* view,
                                                                              QVIndexPath indexPath) override;
    std::optional<QString> collectionViewTitleForSection(QVCollectionView* view, int section) override;
    std::optional<QString> collectionViewSubtitleForSection(QVCollectionView* view, int section) override;
    std::optional<QString> collectionViewAttributedTitleForSection(QVCollectionView* view, int section) override;
    void collectionViewDidSelectItem(QVCollectionView* view, const std::shared_ptr<QVItem>& item,
                                     QVIndexPath indexPath) override;

    // An offer chosen in the downloads list: played through the delegate, or downloaded.
    void downloadsViewControllerDidSelectDownload(QVDownloadsViewController* controller,
                                                  const std::shared_ptr<QVDownload>& download, const QUrl& url,
                                                  bool forPlaying) override;

    // Shown on top of the navigation: the grid takes the keyboard.
    void viewDidAppear() override;

    // The deselection after a choice waits this long (tests shorten it).
    void setDeselectDelay(int milliseconds) { m_deselectDelay = milliseconds; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void viewDidLoad();
    void makeNavigationButtons();
    void layoutViews();
    void applyDownloads(bool animated);
    void applyColors();
    const QVTabularItem* tabular() const;
    void showPopoverWithContentViewController(QWidget* content, QWidget* fromView);
    void popoverClosed();
    void offerPreferences(const platform::Error& error);

    std::shared_ptr<QVItem> m_item;
    std::shared_ptr<QVItem> m_tabularItem;
    std::shared_ptr<QVTitleInfo> m_titleInfo;
    bool m_titleInfoLoading = true;
    QImage m_backgroundImage;
    std::shared_ptr<QVColorArt> m_colorArt;
    Downloads m_downloads;
    std::optional<platform::Error> m_downloadsError;
    bool m_loadingDownloads = true; // a new page waits for its controller's first word
    std::weak_ptr<QVItemViewerDelegate> m_delegate;
    int m_deselectDelay = 500;

    QVItemBackgroundView* m_backgroundView = nullptr;
    QVItemInfoView* m_infoView = nullptr;
    QVCollectionView* m_collectionView = nullptr;
    QVCloudDownloadsButton* m_downloadsButton = nullptr;
    QVSubscribeButton* m_subscribeButton = nullptr;
    QPointer<QVPopover> m_popover;
};
