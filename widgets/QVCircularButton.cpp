/*
 * Draws a round, checkable image button. Each paint asks circularLook, from the enabled, hover and
 * checked state, whether to shade the disc and which image to show, so a change of image or
 * checked state only has to request a repaint.
 */
#include "widgets/QVCircularButton.h"

#include "widgets/QVControlsGeometry.h"

#include <QPainter>
#include <QPainterPath>

namespace Geometry = QVControlsGeometry;

QVCircularButton::QVCircularButton(QWidget* parent) : QVTrackingButton(parent) {
    setCheckable(true);
    QObject::connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

void QVCircularButton::setImage(const QImage& image) {
    m_image = image;
    update();
}

void QVCircularButton::setAlternateImage(const QImage& image) {
    m_alternateImage = image;
    update();
}

qreal QVCircularButton::cornerRadius() const { return Geometry::circularCornerRadius(size()); }

QSize QVCircularButton::sizeHint() const {
    // Without an image the hint assumes 20 by 20, which with the 8 added makes 28 by 28.
    const QSizeF image = m_image.isNull() ? QSizeF(20, 20) : m_image.deviceIndependentSize();
    return QSize(int(image.width()) + 8, int(image.height()) + 8);
}

void QVCircularButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal radius = cornerRadius();
    QPainterPath round;
    round.addRoundedRect(QRectF(rect()), radius, radius);
    // The clip rounds off both the shading and the image, which are drawn as plain rectangles.
    painter.setClipPath(round);
    const auto look = Geometry::circularLook(isEnabled(), mouseInside(), isChecked(), !m_alternateImage.isNull());
    if (look.shaded)
        painter.fillRect(rect(), QColor(0, 0, 0, 51));
    const QImage& shown = look.alternateImage ? m_alternateImage : m_image;
    if (!shown.isNull())
        painter.drawImage(Geometry::centredImageRect(size(), shown.deviceIndependentSize()), shown);
    // The clip must be off before the focus ring is painted, or it would cut whatever part of the
    // ring falls outside the shape.
    painter.setClipping(false);
    paintFocusRing(painter, radius);
}
