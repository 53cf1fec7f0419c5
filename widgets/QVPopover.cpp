/*
 * Draws a framed popup around one content widget and keeps it beside an anchor rectangle. Content
 * resizes arrive through the event filter and lead to updateContentSize(), which resizes the
 * popover and, while it is visible, calls placeOnAnchor() and so popoverPosition(). Closing runs
 * through closeEvent(), where it can be refused, and then hideEvent(), which reports it. The
 * content and the anchor view are held by QPointer and may go away first.
 */
#include "widgets/QVPopover.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace {
constexpr int Border = 1;

QPalette popoverPalette(QVPopover::Appearance appearance, QPalette colours) {
    const bool dark = appearance == QVPopover::Appearance::Dark;
    const QColor window = dark ? QColor(40, 40, 40) : QColor(246, 246, 246);
    const QColor text = dark ? QColor(Qt::white) : QColor(33, 33, 33);
    colours.setColor(QPalette::Window, window);
    colours.setColor(QPalette::Base, window);
    colours.setColor(QPalette::WindowText, text);
    colours.setColor(QPalette::Text, text);
    colours.setColor(QPalette::ButtonText, text);
    colours.setColor(QPalette::Button, dark ? QColor(60, 60, 60) : QColor(230, 230, 230));
    return colours;
}
} // namespace

// QRect's bottom() and right() are the last pixel inside, hence the + 1 for the edge past it. For
// an anchor at 100, 900 of 40 by 20, a size of 200 by 300 and a screen of 1000 by 1000 at the
// origin, x is 20 and below is 920; 920 + 300 passes 1000 while above, 600, fits, so y becomes
// 600.
QPoint popoverPosition(const QRect& anchor, const QSize& size, QVPopover::Edge edge, const QRect& screen) {
    int x = anchor.left() + anchor.width() / 2 - size.width() / 2;
    const int below = anchor.top() + anchor.height();
    const int above = anchor.top() - size.height();
    int y = edge == QVPopover::MinYEdge ? below : above;
    if (screen.isValid()) {
        // Flipped to the other side when it does not fit on its own but does there.
        if (edge == QVPopover::MinYEdge && below + size.height() > screen.bottom() + 1 && above >= screen.top())
            y = above;
        else if (edge != QVPopover::MinYEdge && above < screen.top() && below + size.height() <= screen.bottom() + 1)
            y = below;
        // The std::max keeps the upper bound from dropping under the lower, which std::clamp
        // requires; a popover wider than the screen is held at its left edge.
        x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
        y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    }
    return {x, y};
}

QVPopover::QVPopover(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    // An accepted close destroys the popover, so owners must not go on using a plain pointer to
    // it.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    setPalette(popoverPalette(m_appearance, palette()));
}

void QVPopover::setAppearance(Appearance appearance) {
    m_appearance = appearance;
    setPalette(popoverPalette(appearance, palette()));
    update();
}

void QVPopover::setContentViewController(QWidget* content) {
    if (m_content)
        m_content->removeEventFilter(this);
    if (!content)
        return;
    m_content = content;
    content->setParent(this);
    content->move(Border, Border);
    content->installEventFilter(this);
    // setParent() hides a widget, so it must be shown again.
    content->show();
    updateContentSize();
}

QSize QVPopover::contentSize() const {
    return m_content ? m_content->size() : QSize();
}

void QVPopover::updateContentSize() {
    if (!m_content)
        return;
    resize(m_content->size() + QSize(2 * Border, 2 * Border));
    if (isVisible())
        placeOnAnchor();
}

bool QVPopover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::Resize)
        updateContentSize();
    return QWidget::eventFilter(watched, event);
}

void QVPopover::showRelativeToRect(const QRect& rect, QWidget* view, Edge edge) {
    m_anchorView = view;
    m_anchorRect = rect;
    m_edge = edge;
    updateContentSize();
    // updateContentSize() places only a visible popover, so the first placement is done here,
    // before it shows.
    placeOnAnchor();
    show();
}

void QVPopover::placeOnAnchor() {
    if (!m_anchorView)
        return;
    const QRect anchor(m_anchorView->mapToGlobal(m_anchorRect.topLeft()), m_anchorRect.size());
    const QScreen* screen = m_anchorView->screen();
    move(popoverPosition(anchor, size(), m_edge, screen ? screen->availableGeometry() : QRect()));
}

void QVPopover::mousePressEvent(QMouseEvent* event) {
    // Qt hands the closing press on to the widget under it; on the anchor that would
    // open the popover again at once.
    if (!rect().contains(event->position().toPoint()) && m_anchorView) {
        // The whole view is tested, not just m_anchorRect, and the attribute is cleared again for
        // an outside press elsewhere.
        const QRect anchor(m_anchorView->mapToGlobal(QPoint(0, 0)), m_anchorView->size());
        setAttribute(Qt::WA_NoMouseReplay, anchor.contains(event->globalPosition().toPoint()));
    }
    QWidget::mousePressEvent(event);
}

void QVPopover::closeEvent(QCloseEvent* event) {
    if (m_shouldClose && !m_shouldClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void QVPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The flag is set before the signal and never reset, so a popover reports at most one close.
    if (!m_reportedClose) {
        m_reportedClose = true;
        emit didClose();
    }
}

void QVPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_appearance == Appearance::Dark ? QColor(255, 255, 255, 60) : QColor(0, 0, 0, 50));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
