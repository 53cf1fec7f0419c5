/*
 * Scales the image to cover the canvas, then tries each pair of x and y offsets on that same
 * canvas, counting colours after each draw. The winning offset is drawn once more, smoothly, and
 * that canvas is returned. Because one canvas is shared, it must be blank again before the next
 * draw.
 */
#include "core/kd/KDImageStoreEntropyResizer.h"

#include "core/kd/KDImageCanvas.h"

#include <QPainter>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <memory>

namespace {

struct Placement {
    double scale = 1;
    QPoint offset;
};

// Draws `image` scaled into `canvas`, shifted left and up by `offset`.
void drawAt(QImage& canvas, const QImage& image, const Placement& placement, bool smooth) {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // Translating before scaling keeps the offset in canvas pixels; the other way round it would
    // be multiplied by the scale.
    painter.translate(-placement.offset);
    painter.scale(placement.scale, placement.scale);
    painter.drawImage(QPointF(0, 0), image);
}

QPoint busiestOffset(QImage& canvas, const QImage& image, double scale, int maxX, int maxY) {
    QPoint best;
    int bestCount = -1;
    for (const int x : KDImageStoreEntropyResizer::offsets(maxX)) {
        for (const int y : KDImageStoreEntropyResizer::offsets(maxY)) {
            drawAt(canvas, image, {scale, QPoint(x, y)}, false);
            const int count = KDImageStoreEntropyResizer::numberOfColorsWithData(
                canvas.constBits(), qsizetype(canvas.width()) * canvas.height());
            // The strict comparison keeps the earliest offset on a tie, so a picture of one colour
            // stays at (0, 0).
            if (count > bestCount) {
                bestCount = count;
                best = QPoint(x, y);
            }
            canvas.fill(0);
        }
    }
    return best;
}

} // namespace

QImage KDImageStoreEntropyResizer::newImageByResizingImage(const QImage& image, const QSizeF& size,
                                                           int /*resizingType*/) const {
    if (image.isNull())
        return {};
    QImage canvas = KDImageCanvas::make(size, QImage::Format_RGBX8888);
    if (canvas.isNull())
        return {};
    const double targetWidth = canvas.width();
    const double targetHeight = canvas.height();
    const double scale = std::max(targetWidth / image.width(), targetHeight / image.height());
    // A 1000x500 image on a 100x100 canvas gets scale 0.2, so maxX is 100 and maxY is 0.
    const int maxX = static_cast<int>(std::roundf(static_cast<float>(image.width() * scale - targetWidth)));
    const int maxY = static_cast<int>(std::roundf(static_cast<float>(image.height() * scale - targetHeight)));

    const QPoint best = busiestOffset(canvas, image, scale, maxX, maxY);
    drawAt(canvas, image, {scale, best}, true);
    return canvas;
}

int KDImageStoreEntropyResizer::numberOfColorsWithData(const uchar* pixels, qsizetype pixelCount) {
    auto seen = std::make_unique<std::bitset<65536>>();
    int count = 0;
    for (qsizetype i = 0; i < pixelCount; ++i) {
        const uchar* pixel = pixels + i * 4;
        // Red 255, green 0, blue 32 gives 127 * 256 + 16 = 32528. No key exceeds 32767, so the
        // bitset covers them all.
        const auto key =
            static_cast<quint16>(((pixel[0] / 2) * 256) | ((pixel[1] / 2) * 16) | (pixel[2] / 2));
        if (!seen->test(key)) {
            seen->set(key);
            ++count;
        }
    }
    return count;
}

QList<int> KDImageStoreEntropyResizer::offsets(int overflow) {
    QList<int> result;
    // Stopping below the overflow avoids trying it twice: 20 gives 0, 10, 20 and 25 gives 0, 10,
    // 20, 25.
    for (int offset = 0; offset < overflow; offset += OffsetStep)
        result.append(offset);
    result.append(std::max(overflow, 0));
    return result;
}
