/*
 * Keeps the pointer state of a button and its answer to Return, and leaves the painting to
 * subclasses, which can call paintFocusRing(). Enter and leave events meet in setMouseInside(),
 * where a repeated value is ignored.
 */
#include "widgets/QVTrackingButton.h"

#include <QKeyEvent>
#include <QPainter>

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

void QVTrackingButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        // A repeat is still consumed, so a held key neither clicks again nor reaches the base
        // class.
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void QVTrackingButton::paintFocusRing(QPainter& painter, qreal radius) const {
    if (!hasFocus())
        return;
    painter.save();
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 1, half the pen's width, so the whole stroke stays inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}
