/*
 * Maps a value between 0 and 1 to a knob position for painting, and a mouse position back to a
 * value for dragging. A press or move goes through trackTo(), which sets the value, requests a
 * repaint and then tells the delegate. Painting works out the knob first, because the bar's two
 * parts are cut at its left edge.
 */
#include "player/QVTimeSlider.h"

#include "player/QVPlayerWindowRules.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// The knob's travel is the width less the knob, so it stays inside at both ends: in a 200x15 area,
// value 0.5 gives x = 92.5. An area lower than 15 shrinks the knob to its height.
QRectF QVTimeSliderCell::standardKnobRect(const QRectF& bounds, double value) {
    const double size = std::min(StandardKnobSize, bounds.height());
    const double x = bounds.x() + (bounds.width() - size) * std::clamp(value, 0.0, 1.0);
    return {x, bounds.y() + (bounds.height() - size) / 2, size, size};
}

QRectF QVTimeSliderCell::knobRect(const QRectF& bounds, double value) {
    return QVPlayerWindowRules::timeSliderKnobRect(standardKnobRect(bounds, value), value);
}

// Both parts fill the same rounded shape through different clips, so the outer ends stay round and
// the cut at the knob is straight. The played part stops one pixel short of the knob, leaving a
// gap.
void QVTimeSliderCell::drawBar(QPainter& painter, const QRectF& bar, const QRectF& knob) const {
    QPainterPath rounded;
    rounded.addRoundedRect(bar, 1, 1);
    QColor faint = m_tintColor;
    // The faint part takes a fifth of the tint's own alpha, so a half-transparent tint gives 0.1.
    faint.setAlphaF(m_tintColor.alphaF() * 0.2f);
    painter.save();
    painter.setClipRect(QRectF(knob.left(), bar.top(), bar.right() - knob.left(), bar.height()));
    painter.fillPath(rounded, faint);
    painter.restore();
    painter.save();
    painter.setClipRect(QRectF(bar.left(), bar.top(), knob.left() - 1 - bar.left(), bar.height()));
    painter.fillPath(rounded, m_tintColor);
    painter.restore();
}

void QVTimeSliderCell::drawKnob(QPainter& painter, const QRectF& knob) const {
    painter.save();
    QPainterPath rounded;
    rounded.addRoundedRect(knob, 1, 1);
    painter.fillPath(rounded, m_tintColor);
    painter.restore();
}

QVTimeSlider::QVTimeSlider(QWidget* parent) : QWidget(parent) { setCursor(Qt::ArrowCursor); }

// A drag beyond either end therefore rests at 0 or 1.
void QVTimeSlider::setValue(double value) {
    m_value = std::clamp(value, 0.0, 1.0);
    update();
}

void QVTimeSlider::setTintColor(const QColor& color) {
    m_cell.setTintColor(color);
    update();
}

void QVTimeSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QRectF knob = QVTimeSliderCell::knobRect(bounds, m_value);
    const QRectF bar(bounds.x(), bounds.center().y() - 1.5, bounds.width(), 3);
    m_cell.drawBar(painter, bar, knob);
    m_cell.drawKnob(painter, knob);
}

void QVTimeSlider::mousePressEvent(QMouseEvent* event) {
    // Set before anything else, since sliderValueChanged() reports only while tracking. The
    // delegate hears the beginning first and then a change, because the press itself already moves
    // the knob.
    m_tracking = true;
    if (m_delegate)
        m_delegate->timeSliderDidBeginTracking(*this);
    trackTo(event->position().x());
}

void QVTimeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (m_tracking)
        trackTo(event->position().x());
}

void QVTimeSlider::mouseReleaseEvent(QMouseEvent*) {
    if (!m_tracking)
        return;
    // Cleared before the call, so isTracking() is already false when the delegate hears of the
    // end.
    m_tracking = false;
    if (m_delegate)
        m_delegate->timeSliderDidEndTracking(*this);
}

// Reverses standardKnobRect() for a full-size knob, taking the mouse as the knob's centre: at
// width 200, x = 100 gives 92.5 / 185 = 0.5. The lower limit of 1 avoids dividing by zero or a
// negative number in a slider no wider than the knob.
void QVTimeSlider::trackTo(double x) {
    const double travel = std::max(1.0, width() - QVTimeSliderCell::StandardKnobSize);
    setValue((x - QVTimeSliderCell::StandardKnobSize / 2) / travel);
    sliderValueChanged();
}

void QVTimeSlider::sliderValueChanged() {
    if (m_tracking && m_delegate)
        m_delegate->timeSliderDidChangeValue(*this);
}
