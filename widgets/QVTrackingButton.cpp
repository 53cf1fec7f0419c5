#include "widgets/QVTrackingButton.h"

#include <QKeyEvent>
#include <QPainter>

#include <utility>

QVTrackingButton::QVTrackingButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void QVTrackingButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setMouseInside(true);
}

void QVTrackingButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setMouseInside(false);
}

void QVTrackingButton::setMouseInside(bool inside) {
    if (inside == m_mouseInside)
        return;
    m_mouseInside = inside;
    mouseInsideDidChange();
    update();
    emit mouseInsideChanged(inside);
}

namespace {

bool isReturn(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

void QVTrackingButton::keyPressEvent(QKeyEvent* event) {
    if (isReturn(event) && isEnabled()) {
        // The click waits for the release: what it opens must not get this key's repeats.
        if (!event->isAutoRepeat()) {
            setDown(true);
            m_returnDown = true;
        }
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void QVTrackingButton::keyReleaseEvent(QKeyEvent* event) {
    if (isReturn(event) && (m_returnDown || event->isAutoRepeat())) {
        event->accept();
        if (event->isAutoRepeat() || !std::exchange(m_returnDown, false) || !isDown())
            return; // a focus change or a mouse release took it back up meanwhile
        setDown(false);
        click();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void QVTrackingButton::paintFocusRing(QPainter& painter, qreal radius) const {
    if (!hasFocus())
        return;
    painter.save();
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}
