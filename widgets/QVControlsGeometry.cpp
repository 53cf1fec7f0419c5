/*
 * Holds the layout arithmetic for the painted controls as functions of sizes and state, so that a
 * widget's paint code only draws the result. Coordinates are y-down, and most positions are
 * rounded to whole units to keep edges and text crisp.
 */
#include "widgets/QVControlsGeometry.h"

#include <cmath>

namespace QVControlsGeometry {

qreal hoverTitleX(Qt::Alignment alignment, const QRectF& bounds, qreal textWidth) {
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    if (horizontal == Qt::AlignLeft)
        return 5;
    if (horizontal == Qt::AlignRight)
        return bounds.width() - 5 - textWidth;
    // Any other alignment, no horizontal flag included, is centred: bounds 100 wide from 0 and
    // text 40 wide give 30.
    return std::round(bounds.x() + bounds.width() * 0.5 - textWidth * 0.5);
}

qreal centredTitleY(const QRectF& bounds, qreal textHeight) {
    return std::round(bounds.y() + bounds.height() * 0.5 - textHeight * 0.5);
}

qreal circularCornerRadius(const QSizeF& size) { return size.width() * 0.5; }

CircularLook circularLook(bool enabled, bool mouseInside, bool on, bool hasAlternateImage) {
    // Being disabled removes the shading only; a button that is on still shows its alternate
    // image.
    return {enabled && (mouseInside || on), on && hasAlternateImage};
}

QRectF centredImageRect(const QSizeF& bounds, const QSizeF& imageSize) {
    return QRectF(std::round((bounds.width() - imageSize.width()) * 0.5),
                  std::round((bounds.height() - imageSize.height()) * 0.5), imageSize.width(), imageSize.height());
}

std::array<QPointF, 3> backChevron(const QRectF& bounds) {
    // The middle is rounded once and both arms are offset from it, so they stay equal: a height of
    // 21 gives 11, with ends at 4 and 18.
    const qreal m = std::round(float(bounds.y() + bounds.height() * 0.5f));
    return {QPointF(8, m - 7), QPointF(1, m), QPointF(8, m + 7)};
}

QRectF backTitleRect(const QRectF& bounds, qreal textHeight) {
    return QRectF(14, std::round(float(bounds.y() + bounds.height() * 0.5 - textHeight * 0.5)),
                  bounds.width() - 14, std::ceil(float(textHeight)));
}

QRectF avatarCircle(const QSizeF& imageSize) {
    return QRectF(QPointF(0, 0), imageSize).adjusted(3, 3, -3, -3);
}

qreal placeholderStripHeight(const QSizeF& imageSize) { return std::round(imageSize.height() / 5); }

std::array<QPointF, 3> userChevron(const QRectF& bounds) {
    // The ends sit 2 above the middle and the tip 2 below: bounds of 100 by 20 from 0 give (89,
    // 8), (93, 12), (97, 8).
    const qreal ay = std::round(float(bounds.y() + bounds.height() * 0.5)) - 2;
    const qreal ax = bounds.x() + bounds.width() - 3;
    return {QPointF(ax - 8, ay), QPointF(ax - 4, ay + 4), QPointF(ax, ay)};
}

QSizeF userSizeThatFits(const QSizeF& naturalSize) { return QSizeF(naturalSize.width() + 16, naturalSize.height()); }

QPointF editTextOrigin(const QSizeF& imageSize, const QSizeF& textSize) {
    return QPointF(std::round(imageSize.width() * 0.5 - textSize.width() * 0.5), std::round(textSize.height() * 0.5));
}

QRectF alignedTitleRect(const QRectF& systemRect, qreal textHeight, int verticalAlignment) {
    QRectF r = systemRect;
    if (verticalAlignment == 1) {
        const qreal d = r.height() - textHeight;
        // Text as tall as the rectangle or taller leaves it unchanged. Otherwise a height of 30
        // with text of 16 moves the top down by 7.
        if (d > 0) {
            r.setHeight(textHeight);
            r.moveTop(r.y() + d * 0.5);
        }
    } else if (verticalAlignment == 2) {
        // Moves the rectangle to the top edge and keeps its height; values other than 1 and 2
        // return it as it came.
        r.moveTop(0);
    }
    return r;
}

} // namespace QVControlsGeometry
