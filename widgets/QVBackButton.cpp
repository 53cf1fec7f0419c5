/*
 * Paints a chevron and a title in one colour, with both positions taken from QVControlsGeometry.
 * The font set in the constructor feeds the size hint and the painting alike, so the two measure
 * the same text.
 */
#include "widgets/QVBackButton.h"

#include "widgets/QVControlsGeometry.h"

#include <QPainter>

namespace Geometry = QVControlsGeometry;

QVBackButton::QVBackButton(QWidget* parent) : QVTrackingButton(parent) {
    QFont titleFont = font();
    titleFont.setPixelSize(14);
    setFont(titleFont);
}

void QVBackButton::setTextColor(const std::optional<QColor>& color) {
    m_textColor = color;
    update();
}

QSize QVBackButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The 14 matches the title's left edge in backTitleRect, so change both together; 16 holds the
    // chevron's 14 of height plus its pen of 2.
    return QSize(14 + metrics.horizontalAdvance(text()), std::max(16, metrics.height()));
}

void QVBackButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = drawColor();
    const QRectF bounds(rect());
    const auto chevron = Geometry::backChevron(bounds);
    painter.setPen(QPen(colour, 2));
    painter.drawPolyline(chevron.data(), int(chevron.size()));
    const QFontMetricsF metrics(font());
    const QRectF titleRect = Geometry::backTitleRect(bounds, metrics.height());
    // A button narrower than 14 gives a negative title width, hence the floor of 0.
    const QString title = metrics.elidedText(text(), Qt::ElideRight, std::max<qreal>(0, titleRect.width()));
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title);
    paintFocusRing(painter, 4);
}
