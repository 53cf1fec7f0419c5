/*
 * Judges colours by brightness, difference and contrast, and raises weak saturation. The public
 * functions bring their input to RGB or HSV first, so a QColor of another kind can be passed.
 * luminance() underlies both the darkness and the contrast test, so a change to its weights moves
 * both.
 */
#include "browse/ColorDarkAddition.h"

#include <algorithm>
#include <cmath>

namespace ColorDarkAddition {

double luminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.2126 * rgb.redF() + 0.7152 * rgb.greenF() + 0.0722 * rgb.blueF();
}

bool isDarkColor(const QColor& color) {
    return color.isValid() && luminance(color) < 0.5;
}

// Expects a colour already in RGB. Green and blue are each compared with red and not with each
// other, so they may lie almost 0.06 apart.
static bool nearGrey(const QColor& c) {
    return std::abs(c.redF() - c.greenF()) < 0.03 && std::abs(c.redF() - c.blueF()) < 0.03;
}

bool isDistinct(const QColor& color, const QColor& other) {
    if (!color.isValid() || !other.isValid())
        return false;
    const QColor a = color.toRgb();
    const QColor b = other.toRgb();
    const double threshold = 0.25;
    const bool differs = std::abs(a.redF() - b.redF()) > threshold || std::abs(a.greenF() - b.greenF()) > threshold
                         || std::abs(a.blueF() - b.blueF()) > threshold
                         || std::abs(a.alphaF() - b.alphaF()) > threshold;
    if (!differs)
        return false;
    // Black and white differ by 1 in each component, yet both are grey and so do not count as
    // distinct.
    return !(nearGrey(a) && nearGrey(b));
}

QColor colorWithMinimumSaturation(const QColor& color, double minimum) {
    if (!color.isValid())
        return color;
    const QColor hsv = color.toHsv();
    if (hsv.hsvSaturationF() >= minimum)
        return color;
    // An achromatic colour has no hue (-1); red is the conventional stand-in.
    const float hue = std::max(0.0f, hsv.hsvHueF());
    return QColor::fromHsvF(hue, float(minimum), hsv.valueF(), hsv.alphaF()).toRgb();
}

bool isBlackOrWhite(const QColor& color) {
    if (!color.isValid())
        return false;
    const QColor c = color.toRgb();
    const bool white = c.redF() > 0.91 && c.greenF() > 0.91 && c.blueF() > 0.91;
    const bool black = c.redF() < 0.09 && c.greenF() < 0.09 && c.blueF() < 0.09;
    return white || black;
}

bool isContrastingColor(const QColor& color, const QColor& other) {
    if (!color.isValid() || !other.isValid())
        return true;
    const double l1 = std::max(luminance(color), luminance(other));
    const double l2 = std::min(luminance(color), luminance(other));
    // Adding 0.05 keeps the divisor above zero for black. Luminances 0.5 and 0.3 give 0.55 / 0.35,
    // about 1.57, which is too little.
    return (l1 + 0.05) / (l2 + 0.05) > 1.6;
}

} // namespace ColorDarkAddition
