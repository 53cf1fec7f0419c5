/*
 * Draws a two-arrow stepper and turns presses on it into slider steps. QAbstractSlider keeps the
 * value, holds it within the range and repeats a held step; this class adds the drawing, the
 * choice of half under the pointer and a narrower set of keys. m_pressed links the mouse handlers
 * to the painting, so each change of it is followed by update().
 */
#include "browse/QVStepper.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Both are in milliseconds: a held arrow steps at once, again after 400, then every 60.
constexpr int RepeatDelay = 400;
constexpr int RepeatInterval = 60;

// A chevron pointing up (or down) centred in `area`.
QPainterPath chevron(const QRectF& area, bool up) {
    // The y axis points down, so a negative rise lifts the tip above the ends. In a half 18 wide
    // and 12.5 high, `half` is 2.75: the chevron is 5.5 across and 2.75 high.
    const QPointF centre = area.center();
    const qreal half = std::min(area.width(), area.height()) * 0.22;
    const qreal rise = up ? -half / 2 : half / 2;
    QPainterPath path;
    path.moveTo(centre.x() - half, centre.y() - rise);
    path.lineTo(centre.x(), centre.y() + rise);
    path.lineTo(centre.x() + half, centre.y() - rise);
    return path;
}

} // namespace

QVStepper::QVStepper(QWidget* parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Vertical);
    setFocusPolicy(Qt::StrongFocus);
    setSingleStep(1);
    setPageStep(10);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QVStepper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    // The half-pixel inset centres a line one pixel wide on whole pixels, which keeps the border
    // sharp and inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal middle = frame.center().y();
    QPainterPath outline;
    outline.addRoundedRect(frame, 4, 4);
    painter.fillPath(outline, colours.color(QPalette::Button));
    if (m_pressed != 0) {
        painter.save();
        // The whole outline is filled again but clipped to the pressed half, so the shading
        // follows the rounded corners.
        painter.setClipRect(m_pressed > 0 ? QRectF(frame.left(), frame.top(), frame.width(), middle - frame.top())
                                          : QRectF(frame.left(), middle, frame.width(), frame.bottom() - middle));
        painter.fillPath(outline, colours.color(QPalette::Mid));
        painter.restore();
    }
    painter.setPen(QPen(hasFocus() ? colours.color(QPalette::Highlight) : colours.color(QPalette::Dark),
                        hasFocus() ? 2 : 1));
    painter.drawPath(outline);
    painter.setPen(QPen(colours.color(QPalette::Mid), 1));
    painter.drawLine(QPointF(frame.left() + 3, middle), QPointF(frame.right() - 3, middle));
    const auto arrow = [&](bool up) {
        // An arrow that can't move the value is drawn as disabled: at the maximum the upper one,
        // at the minimum the lower.
        const bool enabled = isEnabled() && (up ? value() < maximum() : value() > minimum());
        const QColor ink = colours.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        const QRectF half = up ? QRectF(frame.left(), frame.top(), frame.width(), middle - frame.top())
                               : QRectF(frame.left(), middle, frame.width(), frame.bottom() - middle);
        painter.drawPath(chevron(half, up));
    };
    arrow(true);
    arrow(false);
}

void QVStepper::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractSlider::mousePressEvent(event);
        return;
    }
    // At a height of 26, a press at y 12 raises the value and one at 13 lowers it.
    m_pressed = event->position().y() < height() / 2.0 ? 1 : -1;
    const SliderAction action = m_pressed > 0 ? SliderSingleStepAdd : SliderSingleStepSub;
    triggerAction(action);
    setRepeatAction(action, RepeatDelay, RepeatInterval);
    update();
    event->accept();
}

void QVStepper::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = 0;
    // Without this the step would go on repeating after the button is let go.
    setRepeatAction(SliderNoAction);
    update();
    event->accept();
}

void QVStepper::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        QAbstractSlider::keyPressEvent(event);
        return;
    default:
        // Left, Right, Home and End would move a slider; here they, and typing, go on.
        event->ignore();
    }
}

void QVStepper::wheelEvent(QWheelEvent* event) {
    event->ignore();
}
