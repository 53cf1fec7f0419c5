/*
 * Draws two icons as vector paths and looks other names up in the icon theme. Both paths are laid
 * out on a 16 by 16 grid and scaled to the asked size, so they stay sharp at a higher pixel ratio.
 * The drawn shapes are plain black with alpha, which tinted recolours without touching the alpha.
 */
#include "widgets/QVNamedImages.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace QVNamedImages {

namespace {
QImage canvas(QSize size, qreal ratio) {
    // Rounded up so that a fraction of a pixel is not cut off: 15 points at a ratio of 1.5 need
    // 22.5 pixels and get 23.
    QImage image(QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    return image;
}
} // namespace

QImage magnetImage(QSize size, qreal devicePixelRatio) {
    QImage image = canvas(size, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size.width() / 16.0, size.height() / 16.0);
    // A horseshoe open at the top: a thick U whose two tips are the poles.
    QPainterPath horseshoe;
    horseshoe.moveTo(2, 2);
    horseshoe.lineTo(6, 2);
    horseshoe.lineTo(6, 8.5);
    // Positive sweeps run counterclockwise, so this one goes from (6, 8.5) under the centre to
    // (10, 8.5); the outer arc below sweeps back the other way.
    horseshoe.arcTo(QRectF(6, 6.5, 4, 4), 180, 180);
    horseshoe.lineTo(10, 2);
    horseshoe.lineTo(14, 2);
    horseshoe.lineTo(14, 8.5);
    horseshoe.arcTo(QRectF(2, 2.5, 12, 12), 0, -180);
    horseshoe.closeSubpath();
    painter.fillPath(horseshoe, Qt::black);
    // The poles, set apart by a gap.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(QRectF(1.5, 4.5, 13, 1), Qt::transparent);
    return image;
}

QImage refreshArrowImage(QSize size, qreal devicePixelRatio) {
    QImage image = canvas(size, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size.width() / 16.0, size.height() / 16.0);
    QPen pen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    // Most of a circle, open at the top right, with a head at its end.
    painter.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 290 * 16);
    QPainterPath head;
    head.moveTo(9, 0.5);
    head.lineTo(14.5, 3.2);
    head.lineTo(9.5, 7);
    head.closeSubpath();
    painter.fillPath(head, Qt::black);
    return image;
}

QImage imageNamed(const QString& name, QSize size, qreal devicePixelRatio) {
    if (name == u"magnet-toolbar"_s)
        return magnetImage(size, devicePixelRatio);
    const QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) {
        QImage image = icon.pixmap(size, devicePixelRatio).toImage();
        if (!image.isNull())
            return image;
    }
    if (name == u"view-refresh"_s)
        return refreshArrowImage(size, devicePixelRatio);
    return {};
}

QImage tinted(const QImage& image, const QColor& color) {
    QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!color.isValid())
        return copy;
    QPainter painter(&copy);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    // The painter counts in points, so a 32 pixel copy at ratio 2 is filled as 16.
    painter.fillRect(QRectF(QPointF(0, 0), copy.deviceIndependentSize()), color);
    return copy;
}

} // namespace QVNamedImages
