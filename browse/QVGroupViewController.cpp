#include "browse/QVGroupViewController.h"

#include "core/QVLog.h"

#include "widgets/LNProgressIndicator.h"
#include "widgets/ViewControllerQVNavigationController.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
const QColor SpinnerColor = QColor::fromRgbF(49 / 255.0, 49 / 255.0, 49 / 255.0);
constexpr int SpinnerSize = 60;
} // namespace

QVGroupViewController::QVGroupViewController(QWidget* parent) : QWidget(parent) {
    resize(800, 600);
    m_collectionView = new QVCollectionView(this);
    m_collectionView->setDataSource(this);
    m_collectionView->setDelegate(this);
    setFocusProxy(m_collectionView);
    // A hidden child until the navigation bar shows it: the page keeps it alive.
    m_sectionsBar = new QVSectionsBar(this);
    m_sectionsBar->hide();
    m_sectionsBar->setDelegate(this);
    m_sectionsBar->resize(400, 24);

    m_progressIndicator = new LNProgressIndicator(this);
    m_progressIndicator->setColor(SpinnerColor);
    m_progressIndicator->setLengthOfLine(15);
    m_progressIndicator->setInnerMargin(15 / 1.8);
    m_progressIndicator->setWidthOfLine(15 * 0.25);
    m_progressIndicator->setNumberOfLines(10);
    m_progressIndicator->setIndeterminate(true);
    m_progressIndicator->setAnimates(false);

    m_loadingLabel = new QLabel(this);
    m_loadingLabel->setTextFormat(Qt::PlainText);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    QPalette colours = m_loadingLabel->palette();
    colours.setColor(QPalette::WindowText, SpinnerColor);
    m_loadingLabel->setPalette(colours);
    m_labelOpacity = new QGraphicsOpacityEffect(m_loadingLabel);
    m_labelOpacity->setOpacity(0);
    m_loadingLabel->setGraphicsEffect(m_labelOpacity);
    connect(m_collectionView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { requestMoreIfAtEnd(); });
    layoutSpinner();
}

QVGroupViewController::~QVGroupViewController() {
    m_collectionView->setDataSource(nullptr);
    m_collectionView->setDelegate(nullptr);
}

void QVGroupViewController::resizeEvent(QResizeEvent*) {
    m_collectionView->setGeometry(rect());
    layoutSpinner();
    requestMoreIfAtEnd();
}

void QVGroupViewController::layoutSpinner() {
    m_progressIndicator->setGeometry(width() / 2 - SpinnerSize / 2, height() / 2 - SpinnerSize / 2, SpinnerSize,
                                     SpinnerSize);
    const int labelHeight = m_loadingLabel->sizeHint().height();
    m_loadingLabel->setGeometry(15, m_progressIndicator->geometry().bottom() + 10, std::max(0, width() - 30),
                                labelHeight);
    m_progressIndicator->raise();
    m_loadingLabel->raise();
}

void QVGroupViewController::setGroup(const std::shared_ptr<QVGroup>& group) {
    m_group = group;
    setWindowTitle(group ? group->title() : QString());
    const QVGroup::SectionList sections = group ? group->sections().value_or(QVGroup::SectionList())
                                                : QVGroup::SectionList();
    m_sectionsBar->setSections(sections);
    ViewControllerQVNavigationController::setNavigationTitleView(this, sections.isEmpty() ? nullptr : m_sectionsBar);
}

void QVGroupViewController::setSection(const std::shared_ptr<QVSection>& section) {
    m_section = section;
    setWindowTitle(section ? section->title() : (m_group ? m_group->title() : QString()));
    m_sectionsBar->selectSection(section);
}

void QVGroupViewController::setPreferredThumbnailRatio(double ratio) {
    m_collectionView->setPreferredThumbnailRatio(ratio);
}

void QVGroupViewController::setItems(const std::optional<QVItem::ItemList>& items, bool byAppending, bool hasMore) {
    // What a person waits for after the window shows: the start-up benchmark times it.
    QVDebugLog(u"grid", u"grid shows %1 items"_s, items ? items->size() : 0);
    showItems(items, byAppending ? Placement::Appended : Placement::FromTheTop, hasMore);
}

void QVGroupViewController::replaceItems(const std::optional<QVItem::ItemList>& items, bool hasMore) {
    QVDebugLog(u"grid", u"grid shows %1 items in place"_s, items ? items->size() : 0);
    showItems(items, Placement::InPlace, hasMore);
}

void QVGroupViewController::showItems(const std::optional<QVItem::ItemList>& items, Placement placement,
                                      bool hasMore) {
    m_hasMore = hasMore;
    m_moreRequested = false;
    if (placement == Placement::Appended) {
        m_items += items.value_or(QVItem::ItemList());
        m_collectionView->reloadData();
    } else {
        m_items = items.value_or(QVItem::ItemList());
        // In place, the scroll bar keeps its value, within the new items' height.
        m_collectionView->reloadDataAnimated(true);
        if (placement == Placement::FromTheTop)
            m_collectionView->scrollToTopAnimated(false);
    }
    showLabelOnlyOverEmptyGrid();
    requestMoreIfAtEnd();
}

// Items may show while their library still loads (names listed before their look-ups
// end): the progress text, which keeps its last value, would then be drawn over the cells
// for as long as the page lives. It stands under the spinner of an empty grid only.
void QVGroupViewController::showLabelOnlyOverEmptyGrid() {
    const bool empty = m_items.isEmpty();
    m_loadingLabel->setVisible(empty);
    // Back over an emptied grid, a text held shows whole, even if it was fading out.
    if (empty && m_loadingText && !m_loadingText->isEmpty() && m_labelOpacity->opacity() < 1)
        fadeLabel(1);
}

void QVGroupViewController::requestMoreIfAtEnd() {
    if (!m_hasMore || m_moreRequested || m_items.isEmpty())
        return;
    const QRectF last = m_collectionView->layout().itemRect(0, int(m_items.size()) - 1);
    const int bottom = m_collectionView->verticalScrollBar()->value() + m_collectionView->viewport()->height();
    if (last.top() >= bottom)
        return;
    m_moreRequested = true;
    if (auto delegate = m_delegate.lock())
        delegate->groupViewerDidRequestMoreItemsInSection(this, m_section, QVariant());
}

void QVGroupViewController::setLoading(bool loading) {
    m_loading = loading;
    if (m_progressIndicator->animates() == loading)
        return;
    // A loading period shorter than this shows nothing. Several delays may be pending when
    // loading stops and starts again within one; each acts on the state when it ends, so the
    // text always follows the spinner.
    QPointer<QVGroupViewController> self(this);
    QTimer::singleShot(100, this, [self] {
        if (!self || self->m_progressIndicator->animates() == self->m_loading)
            return;
        self->m_progressIndicator->setAnimates(self->m_loading);
        self->fadeLabel(self->m_loading ? 1 : 0);
    });
}

void QVGroupViewController::setLoadingInformativeText(const std::optional<QString>& text) {
    m_loadingText = text;
    m_loadingLabel->setText(text.value_or(QString()));
    layoutSpinner();
    if (text && !text->isEmpty() && m_labelOpacity->opacity() == 0)
        fadeLabel(1);
}

void QVGroupViewController::fadeLabel(qreal opacity) {
    // One fade at a time: a later one takes over from where the earlier one stands.
    if (m_labelFade)
        m_labelFade->stop();
    auto* fade = new QPropertyAnimation(m_labelOpacity, "opacity", m_labelOpacity);
    m_labelFade = fade;
    fade->setDuration(250);
    fade->setEndValue(opacity);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

qreal QVGroupViewController::loadingLabelOpacity() const {
    return m_labelOpacity->opacity();
}

void QVGroupViewController::reload() {
    if (auto delegate = m_delegate.lock())
        delegate->groupViewerDidReload(this);
}

qint64 QVGroupViewController::collectionViewNumberOfItemsInSection(QVCollectionView*, int) {
    return m_items.size();
}

std::shared_ptr<QVItem> QVGroupViewController::collectionViewItemForRepresentedObjectAtIndexPath(QVCollectionView*,
                                                                                                  QVIndexPath path) {
    return m_items.value(path.item);
}

void QVGroupViewController::collectionViewDidSelectItem(QVCollectionView* view, const std::shared_ptr<QVItem>& item,
                                                        QVIndexPath) {
    // The selection is passed on at once; cleared, so that the same item can be chosen again.
    view->deselectAllItems();
    if (item)
        if (auto delegate = m_delegate.lock())
            delegate->groupViewerDidSelectItem(this, item);
}

void QVGroupViewController::sectionsBarDidSelectSection(QVSectionsBar*, const std::shared_ptr<QVSection>& section) {
    setWindowTitle(section->title());
    if (auto delegate = m_delegate.lock())
        delegate->groupViewerDidSelectSection(this, section);
}
