/*
 * Sizes and paints a text button whose look follows the pointer. Each paint asks mouseInside() and
 * the palette afresh, so no highlight state is kept here; the one stored setting, the alignment,
 * only shifts the title sideways. sizeHint and paintEvent must agree on the 10 units left free
 * beside the text.
 */
#include "widgets/QVHoverButton.h"

#include "widgets/QVControlsGeometry.h"

#include <QPainter>
#include <QPainterPath>

namespace Geometry = QVControlsGeometry;

namespace {
constexpr qreal CornerRadius = 5;
}

QVHoverButton::QVHoverButton(QWidget* parent) : QVTrackingButton(parent) {}

void QVHoverButton::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

QSize QVHoverButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 10, metrics.height() + 6);
}

void QVHoverButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor textColor = palette().color(QPalette::ButtonText);
    if (mouseInside()) {
        textColor = palette().color(QPalette::HighlightedText);
        QPainterPath corners;
        corners.addRoundedRect(QRectF(rect()), CornerRadius, CornerRadius);
        painter.fillPath(corners, palette().color(QPalette::Highlight));
    }
    const QFontMetricsF metrics(font());
    // At width 80 the title gets 70 before it is elided; a button narrower than 10 gets 0, not a
    // negative width.
    const QString title = metrics.elidedText(text(), Qt::ElideRight, std::max(0, width() - 10));
    const QRectF bounds(rect());
    const qreal x = Geometry::hoverTitleX(m_alignment, bounds, metrics.horizontalAdvance(title));
    const qreal y = Geometry::centredTitleY(bounds, metrics.height());
    painter.setPen(textColor);
    // drawText places the baseline, so the ascent is added to the title's top.
    painter.drawText(QPointF(x, y + metrics.ascent()), title);
    paintFocusRing(painter, CornerRadius);
}
