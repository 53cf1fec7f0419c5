/*
 * Sizes a dark popup to its content, places it beside a rectangle and keeps it on the screen. An
 * event filter on the content makes the popup follow later size changes. A close request first
 * asks the m_shouldClose callback; once the popup hides, didClose is emitted, and an accepted
 * close then deletes the object.
 */
#include "app/widgets/QVPopover.h"

#include <QCloseEvent>
#include <QPainter>
#include <QScreen>

namespace {
constexpr int Border = 1;
}

QVPopover::QVPopover(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(40, 40, 40));
    colours.setColor(QPalette::WindowText, Qt::white);
    colours.setColor(QPalette::Text, Qt::white);
    colours.setColor(QPalette::Base, QColor(40, 40, 40));
    colours.setColor(QPalette::Button, QColor(60, 60, 60));
    colours.setColor(QPalette::ButtonText, Qt::white);
    setPalette(colours);
}

void QVPopover::setContentViewController(QWidget* content) {
    if (m_content)
        m_content->removeEventFilter(this);
    m_content = content;
    if (!content)
        return;
    // Reparenting makes the popover the content's owner and also hides the content, hence the
    // show() below.
    content->setParent(this);
    content->move(Border, Border);
    content->installEventFilter(this);
    content->show();
    updateContentSize();
}

void QVPopover::updateContentSize() {
    // Content of 200 x 100 gives a popover of 202 x 102, leaving the frame line uncovered.
    if (m_content)
        resize(m_content->size() + QSize(2 * Border, 2 * Border));
}

bool QVPopover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::Resize)
        updateContentSize();
    return QWidget::eventFilter(watched, event);
}

void QVPopover::showRelativeToRect(const QRect& rect, QWidget* view, Edge edge) {
    // The position below depends on width() and height(), so the size must be settled first.
    updateContentSize();
    const QPoint anchor = view->mapToGlobal(rect.topLeft());
    int x = anchor.x() + rect.width() / 2 - width() / 2;
    int y = edge == MinYEdge ? anchor.y() + rect.height() : anchor.y() - height();
    if (const QScreen* screen = view->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires; a popover wider than the screen starts at its left edge.
        x = std::clamp(x, area.left(), std::max(area.left(), area.right() - width()));
        y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - height()));
    }
    move(x, y);
    show();
}

void QVPopover::closeEvent(QCloseEvent* event) {
    if (m_shouldClose && !m_shouldClose()) {
        // An ignored close event keeps the popover open and also prevents its deletion.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void QVPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding without a close gets here too; the flag limits the signal to one per object.
    if (!m_reportedClose) {
        m_reportedClose = true;
        emit didClose();
    }
}

void QVPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor(255, 255, 255, 60));
    // A one-pixel pen draws on the far edges as well, so without the -1 the right and bottom lines
    // would fall outside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
