#pragma once
// An aspect-fill resizer that crops where the picture is busiest: of the crop windows 10 pixels
// apart, it keeps the one whose scaled pixels show the most distinct colours, so a poster keeps
// its faces and titles rather than its sky. The resizing type is ignored. Stateless; usable on
// any thread.

#include "core/kd/KDImageResizer.h"

#include <QPoint>

class KDImageStoreEntropyResizer : public KDImageResizer {
public:
    // Distance in pixels between two tried crop offsets.
    static constexpr int OffsetStep = 10;

    [[nodiscard]] QImage newImageByResizingImage(const QImage& image, const QSizeF& size,
                                                 int resizingType) const override;

    // The number of distinct colours of `pixels` (RGBX8888 bytes), each colour reduced to 7
    // bits a channel and folded into a 16-bit key.
    [[nodiscard]] static int numberOfColorsWithData(const uchar* pixels, qsizetype pixelCount);

    // The offsets tried along one axis: 0, 10, 20 ... and finally `overflow` itself.
    [[nodiscard]] static QList<int> offsets(int overflow);
};
