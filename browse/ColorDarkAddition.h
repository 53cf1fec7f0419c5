#pragma once
// The colour tests the artwork analysis relies on, as free functions over QColor.
// Components are read as sRGB doubles in 0…1 (HSB is QColor's HSV); an invalid
// QColor stands for a colour that cannot be converted. Thread-safe (no state).

#include <QColor>

namespace ColorDarkAddition {

// 0.2126 R + 0.7152 G + 0.0722 B.
[[nodiscard]] double luminance(const QColor& color);
// Luminance below 0.5; an invalid colour is not dark.
[[nodiscard]] bool isDarkColor(const QColor& color);
// Some component differs by more than 0.25, and the two are not both near grey.
[[nodiscard]] bool isDistinct(const QColor& color, const QColor& other);
// The same hue, brightness and alpha with at least `minimum` saturation; the colour
// itself when already saturated enough or invalid.
[[nodiscard]] QColor colorWithMinimumSaturation(const QColor& color, double minimum);
// Red, green and blue all above 0.91, or all below 0.09; never for an invalid colour.
[[nodiscard]] bool isBlackOrWhite(const QColor& color);
// Luminance ratio (L1 + 0.05) / (L2 + 0.05) above 1.6; always when either is invalid.
[[nodiscard]] bool isContrastingColor(const QColor& color, const QColor& other);

} // namespace ColorDarkAddition
