#pragma once
// Where the small controls put their parts, as free functions. Buttons and text cells
// work y-down (top-left origin), as flipped views do; the user button's avatar image is
// designed y-up and converted by QVDrawing. Any thread.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>

namespace QVControlsGeometry {

// The hover button's title: 5 from the left, 5 from the right edge, or centred (rounded).
[[nodiscard]] qreal hoverTitleX(Qt::Alignment alignment, const QRectF& bounds, qreal textWidth);
// A title of height `textHeight` centred vertically in `bounds` (rounded).
[[nodiscard]] qreal centredTitleY(const QRectF& bounds, qreal textHeight);

// The round button: its corner radius is half its width, whatever its height.
[[nodiscard]] qreal circularCornerRadius(const QSizeF& size);
// What it shows: a shade only when enabled and hovered or on; the alternate image when
// on and there is one.
struct CircularLook {
    bool shaded = false;
    bool alternateImage = false;
    bool operator==(const CircularLook&) const = default;
};
[[nodiscard]] CircularLook circularLook(bool enabled, bool mouseInside, bool on, bool hasAlternateImage);
// An image of `imageSize` centred at its own size (rounded).
[[nodiscard]] QRectF centredImageRect(const QSizeF& bounds, const QSizeF& imageSize);

// The back button's chevron (three points) about the middle line m = round(height / 2),
// and the title's rectangle right of it.
[[nodiscard]] std::array<QPointF, 3> backChevron(const QRectF& bounds);
[[nodiscard]] QRectF backTitleRect(const QRectF& bounds, qreal textHeight);

// The user button: the avatar's circle (inset 3), the placeholder strip's height
// (round(h / 5)), the drop-down chevron 3 from the right edge, and its size for a natural
// size (16 wider, for the chevron).
[[nodiscard]] QRectF avatarCircle(const QSizeF& imageSize);
[[nodiscard]] qreal placeholderStripHeight(const QSizeF& imageSize);
[[nodiscard]] std::array<QPointF, 3> userChevron(const QRectF& bounds);
[[nodiscard]] QSizeF userSizeThatFits(const QSizeF& naturalSize);
// Where "edit" stands on the avatar (y-up, from the image's bottom left).
[[nodiscard]] QPointF editTextOrigin(const QSizeF& imageSize, const QSizeF& textSize);

// The aligned text cell's title rectangle in `systemRect` (the rectangle the cell would
// use by itself) for text needing `textHeight`: alignment 1 centres it when there is room,
// 2 moves it to the top (y 0), any other leaves it.
[[nodiscard]] QRectF alignedTitleRect(const QRectF& systemRect, qreal textHeight, int verticalAlignment);

} // namespace QVControlsGeometry
