#pragma once
// PNG encoding that keeps an image's size in points, and empty images of a
// given size. An image's point size is its pixel size divided by its device
// pixel ratio. Reentrant; usable on any thread (QImage, not QPixmap).

#include <QByteArray>
#include <QImage>
#include <QSizeF>

namespace ImageQV {

// The image as PNG bytes. The pixels are written as they are, and the file's
// resolution says 72 dots per inch per point, so that the file's physical size
// is the image's point size (a 2x image is written at 144 dpi). Empty bytes for
// a null image or when encoding fails.
[[nodiscard]] QByteArray PNGData(const QImage& image);

// A fully transparent image of `size` points at `devicePixelRatio` pixels per
// point (pixel sizes round up). A null image for an empty size or a ratio that
// is not positive, or when the pixels cannot be allocated.
[[nodiscard]] QImage imageWithSize(const QSizeF& size, qreal devicePixelRatio = 1.0);

} // namespace ImageQV
