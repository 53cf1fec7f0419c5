#include "accounts/QVGearImage.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace QVGearImage {

namespace {

// Eight teeth around a ring, with a hole.
QPainterPath gearPath(double side) {
    const double c = side / 2, outer = side / 2, inner = side * 0.36, hole = side * 0.16;
    QPainterPath path;
    constexpr int Teeth = 8;
    for (int i = 0; i < Teeth * 2; ++i) {
        const double a0 = M_PI * 2 * i / (Teeth * 2), a1 = M_PI * 2 * (i + 1) / (Teeth * 2);
        const double r = (i % 2) ? inner : outer;
        const QPointF p0(c + r * std::cos(a0), c + r * std::sin(a0)), p1(c + r * std::cos(a1), c + r * std::sin(a1));
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    path.addEllipse(QPointF(c, c), hole, hole);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

} // namespace

QImage gearSmall(const QSize& size, qreal devicePixelRatio) {
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(gearPath(std::min(size.width(), size.height())), Qt::black);
    return image;
}

QImage tinted(const QSize& size, const QColor& color, qreal devicePixelRatio) {
    QImage image = gearSmall(size, devicePixelRatio);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
    return image;
}

} // namespace QVGearImage
