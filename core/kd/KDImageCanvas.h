#pragma once
// Blank bitmaps that the image store's resizers draw into. A canvas is bounded: its size comes
// from callers and from the aspect ratio of downloaded images, so a request must not be able to
// make the process allocate gigabytes. Reentrant; usable on any thread.

#include <QImage>
#include <QSizeF>

namespace KDImageCanvas {

// Neither side of a canvas exceeds this many pixels...
inline constexpr int MaxSide = 16384;
// ...nor its area this many (256 MiB at four bytes a pixel, as the image decoder's own limit).
inline constexpr qint64 MaxPixels = qint64(64) * 1024 * 1024;

// The pixel size of `size` (fractions cut off, as a bitmap context does), or an empty size when
// a side is below one pixel or the canvas would be too large.
[[nodiscard]] QSize pixelSize(const QSizeF& size);

// A canvas of `size` in `format`, filled with zero bytes (transparent, or black without alpha).
// A null image when pixelSize() is empty or allocation fails.
[[nodiscard]] QImage make(const QSizeF& size, QImage::Format format);

} // namespace KDImageCanvas
