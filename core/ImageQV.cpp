/*
 * Carries the scale between points and pixels both ways: into a PNG as its resolution, and into a
 * new image as its pixel size and device pixel ratio.
 */
#include "core/ImageQV.h"

#include <QBuffer>

#include <cmath>
#include <limits>

namespace ImageQV {

namespace {

constexpr double PointsPerInch = 72.0;
constexpr double MetersPerInch = 0.0254;

int dotsPerMeterForRatio(qreal devicePixelRatio) {
    // PNG stores whole dots per meter, hence the rounding: ratio 1 gives 2835 (from 2834.65) and
    // ratio 2 gives 5669.
    return static_cast<int>(std::lround(PointsPerInch * devicePixelRatio / MetersPerInch));
}

} // namespace

QByteArray PNGData(const QImage& image) {
    if (image.isNull())
        return {};
    // The resolution is set on a copy, so the caller's image keeps its own.
    QImage tagged = image;
    const int dotsPerMeter = dotsPerMeterForRatio(image.devicePixelRatio());
    tagged.setDotsPerMeterX(dotsPerMeter);
    tagged.setDotsPerMeterY(dotsPerMeter);

    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!tagged.save(&buffer, "PNG"))
        return {};
    return data;
}

QImage imageWithSize(const QSizeF& size, qreal devicePixelRatio) {
    // Written as a negation so that a NaN ratio is refused too.
    if (size.isEmpty() || !(devicePixelRatio > 0))
        return {};
    const double width = std::ceil(size.width() * devicePixelRatio);
    const double height = std::ceil(size.height() * devicePixelRatio);
    // QImage refuses sizes whose byte count does not fit; reject what int cannot hold first.
    constexpr double largest = std::numeric_limits<int>::max();
    if (!(width <= largest && height <= largest)) // also rejects NaN
        return {};
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    // A new QImage has uninitialized pixels.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace ImageQV
