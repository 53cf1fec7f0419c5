/*
 * Builds a table and a spinner once, on demand, and shows one of them according to m_loading.
 * loadViewIfNeeded() is the single place of construction, reached from the accessors and from
 * showEvent(); setLoading() before that only records the state, and the build applies it at its
 * end. The observer owns the scroll-bar style and filters the table's events, so that another
 * style set on the table is replaced by a new transient one.
 */
#include "widgets/QVTableViewController.h"

#include "widgets/LNProgressIndicator.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QPropertyAnimation>
#include <QProxyStyle>
#include <QTableView>

namespace {

// The application's style with scroll bars that show only while scrolling, as overlay
// scrollers do.
class OverlayScrollerStyle : public QProxyStyle {
public:
    explicit OverlayScrollerStyle(const QString& base) : QProxyStyle(base) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ScrollBar_Transient)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

constexpr int SpinnerSide = 32;

// Fades the widget in through an opacity effect that owns its animation. Setting another effect,
// or none, deletes the old one and the animation with it, so a fade begun during another replaces
// it.
void fadeIn(QWidget* widget, int milliseconds) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(milliseconds);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QPropertyAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    fade->start();
}

} // namespace

QVTableViewControllerScrollViewObserver::QVTableViewControllerScrollViewObserver(QWidget* scrollView)
    : m_scrollView(scrollView) {
    applyOverlayStyle();
    scrollView->installEventFilter(this);
}

QVTableViewControllerScrollViewObserver::~QVTableViewControllerScrollViewObserver() {
    if (m_scrollView) {
        m_scrollView->removeEventFilter(this);
        // setStyle() does not take ownership, so the widget must let go of the style before
        // m_style destroys it; a style set by someone else is left alone.
        if (m_scrollView->style() == m_style.get())
            m_scrollView->setStyle(nullptr);
    }
}

void QVTableViewControllerScrollViewObserver::applyOverlayStyle() {
    // setStyle() sends StyleChange at once, while m_style still holds the previous style; without
    // the flag the event filter would call this method again, without end.
    m_changing = true;
    // Only the name is taken, so the proxy creates its own base; handed the style object itself,
    // QProxyStyle would take ownership of it.
    const QString base = m_scrollView->style()->name();
    auto style = std::make_unique<OverlayScrollerStyle>(base);
    m_scrollView->setStyle(style.get());
    m_style = std::move(style); // the old style is no longer used by anything
    m_changing = false;
}

bool QVTableViewControllerScrollViewObserver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrollView && event->type() == QEvent::StyleChange && !m_changing &&
        m_scrollView->style() != m_style.get())
        applyOverlayStyle();
    return QObject::eventFilter(watched, event);
}

QVTableViewController::QVTableViewController(QWidget* parent) : QWidget(parent) {}

// Members go before QWidget deletes its children, so the observer still finds the table and can
// reset its style.
QVTableViewController::~QVTableViewController() = default;

void QVTableViewController::loadViewIfNeeded() {
    if (m_tableView)
        return;
    m_tableView = new QTableView(this);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setAttribute(Qt::WA_TranslucentBackground);
    m_tableView->viewport()->setAutoFillBackground(false);
    m_tableView->setShowGrid(false);
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_scrollViewObserver = std::make_unique<QVTableViewControllerScrollViewObserver>(m_tableView);
    m_progressIndicator = new LNProgressIndicator(this);
    m_progressIndicator->resize(SpinnerSide, SpinnerSide);
    // Both widgets exist from here on, so viewDidLoad() may call tableView() or setLoading(); the
    // state is applied last and covers a change made there.
    layoutViews();
    viewDidLoad();
    applyLoading(false);
}

QTableView* QVTableViewController::tableView() {
    loadViewIfNeeded();
    return m_tableView;
}

LNProgressIndicator* QVTableViewController::progressIndicator() {
    loadViewIfNeeded();
    return m_progressIndicator;
}

void QVTableViewController::setLoading(bool loading, bool animated) {
    m_loading = loading;
    if (isViewLoaded())
        applyLoading(animated);
}

void QVTableViewController::applyLoading(bool animated) {
    m_tableView->setVisible(!m_loading);
    m_progressIndicator->setAnimates(m_loading);
    m_progressIndicator->setVisible(m_loading);
    if (animated && m_fadeDuration > 0)
        fadeIn(m_loading ? static_cast<QWidget*>(m_progressIndicator) : m_tableView, m_fadeDuration);
}

void QVTableViewController::showEvent(QShowEvent* event) {
    loadViewIfNeeded();
    QWidget::showEvent(event);
}

void QVTableViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isViewLoaded())
        layoutViews();
}

void QVTableViewController::layoutViews() {
    m_tableView->setGeometry(rect());
    QRect spinner(0, 0, SpinnerSide, SpinnerSide);
    spinner.moveCenter(rect().center());
    m_progressIndicator->setGeometry(spinner);
}
