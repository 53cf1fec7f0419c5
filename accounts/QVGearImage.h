#pragma once
// The small gear of the subscribe button ("gear-small"): drawn, not loaded, and tinted by
// filling the drawn shape with a colour in source-atop mode. Any thread (images only).

#include <QColor>
#include <QImage>
#include <QSize>

namespace QVGearImage {

// The gear in black on transparency, at `size` points times `devicePixelRatio`.
[[nodiscard]] QImage gearSmall(const QSize& size, qreal devicePixelRatio = 1);
// The gear tinted with `color`.
[[nodiscard]] QImage tinted(const QSize& size, const QColor& color, qreal devicePixelRatio = 1);

} // namespace QVGearImage
