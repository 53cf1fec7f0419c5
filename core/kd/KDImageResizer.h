#pragma once
// What the image store asks of a pluggable resizer (see KDImageStore::setResizer).
// Implementations are called on global queues, several at once, and must be thread-safe.

#include <QImage>
#include <QSizeF>

class KDImageResizer {
public:
    virtual ~KDImageResizer() = default;

    // A new image of `size` pixels made from `image`, or a null image when this resizer cannot
    // make one (the store then resizes by itself).
    [[nodiscard]] virtual QImage newImageByResizingImage(const QImage& image, const QSizeF& size,
                                                         int resizingType) const = 0;
};
