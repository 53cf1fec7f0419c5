/*
 * make() lets pixelSize() judge the request first, so nothing is allocated for a rejected size.
 */
#include "core/kd/KDImageCanvas.h"

namespace KDImageCanvas {

QSize pixelSize(const QSizeF& size) {
    const double width = size.width();
    const double height = size.height();
    // Written so that NaN fails every test.
    if (!(width >= 1 && height >= 1 && width <= MaxSide && height <= MaxSide))
        return {};
    const QSize pixels(static_cast<int>(width), static_cast<int>(height));
    // Both sides can pass while the area does not: 16384 x 16384 is 268435456 pixels, four times
    // MaxPixels.
    if (qint64(pixels.width()) * pixels.height() > MaxPixels)
        return {};
    return pixels;
}

QImage make(const QSizeF& size, QImage::Format format) {
    const QSize pixels = pixelSize(size);
    if (pixels.isEmpty())
        return {};
    QImage canvas(pixels, format);
    if (canvas.isNull())
        return {};
    // QImage leaves new pixels uninitialised.
    canvas.fill(0);
    return canvas;
}

} // namespace KDImageCanvas
