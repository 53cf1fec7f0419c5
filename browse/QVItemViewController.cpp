/*
 * Builds a page's backdrop, information panel, grid and navigation buttons on demand and keeps
 * them in step with the state handed to the page. A setter stores its value first and touches the
 * views only once they exist; viewDidLoad then passes the stored values through the same setters,
 * so early and late calls end alike. The grid pulls its content back from the page, which answers
 * out of the tabular item. A choice in the grid goes out through a weakly held delegate, and the
 * grid is deselected a little later.
 */
#include "browse/QVItemViewController.h"

#include "accounts/QVSubscribeButton.h"
#include "browse/QVColorArt.h"
#include "browse/QVItemBackgroundView.h"
#include "browse/QVItemInfoView.h"
#include "browse/QVItemPageRules.h"
#include "catalogue/QVTabularItem.h"
#include "core/ColorQV.h"
#include "torrents/views/QVCloudDownloadsButton.h"
#include "widgets/ViewControllerQVNavigationController.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

namespace Navigation = ViewControllerQVNavigationController;

QVItemViewController::QVItemViewController(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

// The grid is a child widget, so QWidget's destructor deletes it after this class's members are
// gone. Clearing both pointers first keeps it from calling back into a half-destroyed page.
QVItemViewController::~QVItemViewController() {
    if (m_collectionView) {
        m_collectionView->setDataSource(nullptr);
        m_collectionView->setDelegate(nullptr);
    }
    // Deleted here, while the members its didClose handler reads still exist, and not later among
    // the page's children. The QPointer is null if the popover has already gone, and deleting null
    // does nothing.
    delete m_popover.data();
}

// Creation order is stacking order: the backdrop comes first and so lies beneath the panel and the
// grid. The grid's pointer is what isViewLoaded() tests, so from its assignment on a nested call
// returns at once, and the setters run by viewDidLoad see a loaded page.
void QVItemViewController::loadViewIfNeeded() {
    if (isViewLoaded())
        return;
    m_backgroundView = new QVItemBackgroundView(this);
    m_infoView = new QVItemInfoView(this);
    m_collectionView = new QVCollectionView(this);
    // Loaded from showEvent, the page is already visible: its new children are not shown by it.
    for (QWidget* view : {static_cast<QWidget*>(m_backgroundView), static_cast<QWidget*>(m_infoView),
                          static_cast<QWidget*>(m_collectionView)})
        view->show();
    viewDidLoad();
}

QVItemBackgroundView* QVItemViewController::backgroundView() {
    loadViewIfNeeded();
    return m_backgroundView;
}

QVItemInfoView* QVItemViewController::infoView() {
    loadViewIfNeeded();
    return m_infoView;
}

QVCollectionView* QVItemViewController::collectionView() {
    loadViewIfNeeded();
    return m_collectionView;
}

QVCloudDownloadsButton* QVItemViewController::downloadsButton() {
    loadViewIfNeeded();
    return m_downloadsButton;
}

QVSubscribeButton* QVItemViewController::subscribeButton() {
    loadViewIfNeeded();
    return m_subscribeButton;
}

// The order matters: the buttons must exist before the setters at the end, since setTitleInfo,
// applyColors and applyDownloads use them without a null check.
void QVItemViewController::viewDidLoad() {
    m_collectionView->setItemSize(QSizeF(200, 200));
    m_collectionView->setDataSource(this);
    m_collectionView->setDelegate(this);
    // Alpha 153 of 255 is 60 percent white, so the backdrop still shows through the grid.
    m_collectionView->setBackgroundColor(QColor(255, 255, 255, 153));
    // Focus given to the page lands on the grid, although the page itself takes none.
    setFocusProxy(m_collectionView);
    makeNavigationButtons();
    layoutViews();
    if (m_item)
        m_collectionView->reloadData();
    // State given before the views existed reaches them now, the downloads state too:
    // a page whose search already ended must not start out working.
    m_infoView->setTextColor(ColorQV::qvDarkTextPrimaryColor());
    setTitleInfo(m_titleInfo);
    setTitleInfoLoading(m_titleInfoLoading);
    setBackgroundImage(m_backgroundImage);
    setColorArt(m_colorArt);
    applyDownloads(false);
}

// Within the 200 by 30 container the downloads button covers x 0 to 30 and the subscribe button 40
// to 200, leaving a gap of 10. Changing one width means changing the other figures too.
void QVItemViewController::makeNavigationButtons() {
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("itemPageButtons"));
    container->setFixedSize(200, 30);
    m_subscribeButton = new QVSubscribeButton(container);
    m_subscribeButton->setGeometry(40, 0, 160, 30);
    connect(m_subscribeButton->settingsButton(), &QToolButton::clicked, this,
            &QVItemViewController::subscriptionSettingsClicked);
    m_downloadsButton = new QVCloudDownloadsButton(container);
    m_downloadsButton->setObjectName(QStringLiteral("downloadsButton"));
    m_downloadsButton->setGeometry(0, 0, 30, 30);
    // Reached with Tab; a click leaves the keyboard with the grid.
    m_downloadsButton->setFocusPolicy(Qt::TabFocus);
    m_downloadsButton->setCheckable(true); // on while its list is open
    m_downloadsButton->setWorking(true);
    connect(m_downloadsButton, &QAbstractButton::clicked, this, &QVItemViewController::downloadsClicked);
    m_subscribeButton->setFocusPolicy(Qt::TabFocus);
    Navigation::setNavigationRightTitleView(this, container);
}

void QVItemViewController::showEvent(QShowEvent* event) {
    // Comes before the base handler so that a page shown for the first time already has its views.
    loadViewIfNeeded();
    QWidget::showEvent(event);
}

void QVItemViewController::viewDidAppear() {
    // Goes through the accessor, which builds the views if the page has not been shown yet.
    collectionView()->setFocus(Qt::OtherFocusReason);
}

void QVItemViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize can arrive before the first showing, when there is nothing to lay out.
    if (isViewLoaded())
        layoutViews();
}

bool QVItemViewController::event(QEvent* event) {
    // The panel asks for another height when its lines change.
    if (event->type() == QEvent::LayoutRequest && isViewLoaded())
        layoutViews();
    return QWidget::event(event);
}

// The backdrop fills the page; the panel spans its top, the grid the rest.
void QVItemViewController::layoutViews() {
    m_backgroundView->setGeometry(rect());
    // The panel gets the height it asks for at this width, but no more than the page has, so the
    // grid's height can't go negative. With a page 700 high and a panel wanting 260, the grid
    // starts at 260 and is 440 high; on a page 200 high the panel takes all 200 and the grid 0.
    const int panel = std::min(height(), m_infoView->heightForWidth(width()));
    m_infoView->setGeometry(0, 0, width(), panel);
    m_collectionView->setGeometry(0, panel, width(), height() - panel);
}

// Sets only the page's own title and the panel's text colour; the grid's content comes from
// setTabularItem.
void QVItemViewController::setItem(const std::shared_ptr<QVItem>& item) {
    m_item = item;
    if (m_infoView)
        m_infoView->setTextColor(ColorQV::qvDarkTextPrimaryColor());
    setWindowTitle(item ? item->title() : QString());
}

void QVItemViewController::setTitleInfoLoading(bool loading) {
    m_titleInfoLoading = loading;
    if (!isViewLoaded())
        return;
    m_infoView->setLoading(loading);
    // The panel may want another height once its loading state changes, so the grid below has to
    // move with it.
    layoutViews();
}

void QVItemViewController::setTabularItem(const std::shared_ptr<QVItem>& item) {
    m_tabularItem = item;
    if (m_collectionView)
        m_collectionView->reloadData();
}

// One title info feeds both the panel and the subscribe button, and the grid is reloaded along
// with them.
void QVItemViewController::setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) {
    m_titleInfo = titleInfo;
    if (!isViewLoaded())
        return;
    m_infoView->setTitleInfo(titleInfo);
    m_subscribeButton->setTitleInfo(titleInfo);
    m_collectionView->reloadData();
}

void QVItemViewController::setBackgroundImage(const QImage& image) {
    m_backgroundImage = image;
    if (m_backgroundView)
        m_backgroundView->setImage(image);
}

void QVItemViewController::setColorArt(const std::shared_ptr<QVColorArt>& colorArt) {
    m_colorArt = colorArt;
    if (isViewLoaded())
        applyColors();
}

// Needs loaded views. The art may be null, so the rule also receives the window colour of the
// palette. The subscribe button gets the pair swapped, text colour as its background, which makes
// it stand out as a filled shape on the bar.
void QVItemViewController::applyColors() {
    const auto colors = QVItemPageRules::navigationColors(m_colorArt.get(), palette().color(QPalette::Window));
    Navigation::setNavigationTextColor(this, colors.text);
    Navigation::setNavigationBackgroundColor(this, colors.background);
    Navigation::setNavigationSeparatorColor(this, colors.separator);
    m_backgroundView->setBackgroundColor(colors.background);
    m_infoView->setTextColor(colors.text);
    m_infoView->setBackgroundColor(colors.background);
    m_subscribeButton->setForegroundColor(colors.background);
    m_subscribeButton->setBackgroundColor(colors.text);
    m_downloadsButton->setColor(colors.text);
    m_downloadsButton->setSecondaryColor(colors.background);
}

// All three values are stored before any view is touched, so a click handler reads the count and
// the error of the same report.
void QVItemViewController::setDownloads(const Downloads& downloads, bool loading,
                                        const std::optional<platform::Error>& error, bool animated) {
    m_downloads = downloads;
    m_downloadsError = error;
    m_loadingDownloads = loading;
    if (isViewLoaded())
        applyDownloads(animated);
}

void QVItemViewController::applyDownloads(bool) {
    m_downloadsButton->setCount(m_downloads.size());
    m_downloadsButton->setWorking(m_loadingDownloads);
    // Disabled while a search runs, so the user can't click on a result that is not settled.
    m_downloadsButton->setEnabled(!m_loadingDownloads);
    m_downloadsButton->setShowError(m_downloadsError.has_value());
}

void QVItemViewController::reloadDataAnimated(bool) {
    if (m_collectionView)
        m_collectionView->reloadDataAnimated(true);
}

// Null both when no item is set and when the item is not tabular; the data source methods below
// then answer with zero or nothing. The pointer is borrowed from m_tabularItem and must not be
// kept beyond a call.
const QVTabularItem* QVItemViewController::tabular() const {
    return dynamic_cast<const QVTabularItem*>(m_tabularItem.get());
}

std::optional<qint64> QVItemViewController::numberOfSectionsInCollectionView(QVCollectionView*) {
    return tabular() ? tabular()->numberOfSections() : 0;
}

qint64 QVItemViewController::collectionViewNumberOfItemsInSection(QVCollectionView*, int section) {
    return tabular() ? tabular()->numberOfItemsInSection(section) : 0;
}

std::shared_ptr<QVItem> QVItemViewController::collectionViewItemForRepresentedObjectAtIndexPath(QVCollectionView*,
                                                                                                 QVIndexPath path) {
    return tabular() ? tabular()->itemAtIndex(path.item, path.section) : nullptr;
}

std::optional<QString> QVItemViewController::collectionViewTitleForSection(QVCollectionView*, int section) {
    return tabular() ? tabular()->titleForSection(section) : std::nullopt;
}

std::optional<QString> QVItemViewController::collectionViewSubtitleForSection(QVCollectionView*, int section) {
    return tabular() ? tabular()->subtitleForSection(section) : std::nullopt;
}

std::optional<QString> QVItemViewController::collectionViewAttributedTitleForSection(QVCollectionView*, int section) {
    return tabular() ? tabular()->attributedTitleForSection(section) : std::nullopt;
}

void QVItemViewController::collectionViewDidSelectItem(QVCollectionView* view, const std::shared_ptr<QVItem>& item,
                                                       QVIndexPath) {
    if (!item)
        return;
    // The lock keeps the delegate alive for the length of the call; with no delegate left the
    // choice is dropped, but the grid is still deselected.
    if (auto delegate = m_delegate.lock())
        delegate->itemViewerDidSelectItem(*this, item);
    const QPointer<QVCollectionView> grid(view);
    // The page is the timer's context, so destroying the page cancels the callback; the QPointer
    // covers a grid that is deleted on its own.
    QTimer::singleShot(m_deselectDelay, this, [grid] {
        if (grid)
            grid->deselectAllItems();
    });
}
