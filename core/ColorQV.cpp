/*
 * Reads colours from hexadecimal text and supplies fixed greys. The number of digits selects a
 * layout that says where each component starts and how wide it is; each component is then cut out,
 * read as hexadecimal and scaled to the range 0 to 1. A wrong length gives no colour, whereas a
 * wrong digit only ends the reading of its own component.
 */
#include "core/ColorQV.h"

#include <algorithm>

namespace ColorQV {

namespace {

// The value of a hexadecimal digit, or -1.
int hexDigitValue(QChar unit) {
    const char16_t c = unit.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Reads the leading hexadecimal digits of `text`; saturates instead of overflowing.
quint64 scanHex(const QString& text) {
    constexpr quint64 ceiling = 0xFFFFFFFFu;
    quint64 value = 0;
    for (const QChar unit : text) {
        const int digit = hexDigitValue(unit);
        if (digit < 0)
            break;
        // Capping at every step keeps the value within 32 bits, so the next multiplication by 16
        // can't overflow 64 bits however long the text is.
        value = std::min(value * 16 + static_cast<quint64>(digit), ceiling);
    }
    return value;
}

QColor opaqueGrey(int white) {
    const float level = static_cast<float>(white / 255.0);
    return QColor::fromRgbF(level, level, level, 1.0f);
}

// Where each component starts, for the layouts with one or two digits each.
struct Layout {
    qsizetype alpha = -1; // -1: opaque
    qsizetype red = 0;
    qsizetype green = 0;
    qsizetype blue = 0;
    qsizetype digits = 1;
};

// For "80FF0000" the length 8 puts alpha at 0, red at 2, green at 4 and blue at 6, two digits
// each: a half-transparent red.
std::optional<Layout> layoutForLength(qsizetype length) {
    switch (length) {
    case 3:
        return Layout{-1, 0, 1, 2, 1};
    case 4:
        return Layout{0, 1, 2, 3, 1};
    case 6:
        return Layout{-1, 0, 2, 4, 2};
    case 8:
        return Layout{0, 2, 4, 6, 2};
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QColor> colorWithString(const QString& string) {
    if (!string.startsWith(u'#'))
        return std::nullopt;
    return colorWithHexString(string.mid(1));
}

std::optional<QColor> colorWithHexString(const QString& hexString) {
    QString digits = hexString;
    // Must come before the length is taken, since a leftover "#" would select the wrong layout.
    digits.remove(u'#');
    digits = digits.toUpper();
    const std::optional<Layout> layout = layoutForLength(digits.size());
    if (!layout)
        return std::nullopt;
    const auto component = [&](qsizetype start) {
        return static_cast<float>(colorComponentFrom(digits, start, layout->digits));
    };
    const float alpha = layout->alpha < 0 ? 1.0f : component(layout->alpha);
    return QColor::fromRgbF(component(layout->red), component(layout->green), component(layout->blue), alpha);
}

double colorComponentFrom(const QString& string, qsizetype start, qsizetype length) {
    if (start < 0 || length <= 0 || start >= string.size())
        return 0.0;
    QString text = string.mid(start, length);
    // Doubling spreads one digit over the full range: "8" becomes "88", which is 136, or about
    // 0.53 after the division, and "F" reaches exactly 1. The test uses the requested length, so a
    // two-digit request cut short by the end of the string isn't doubled.
    if (length != 2)
        text += text;
    return std::min(static_cast<double>(scanHex(text)) / 255.0, 1.0);
}

QColor qvDarkTitleColor() {
    return opaqueGrey(67);
}

QColor qvDarkTextPrimaryColor() {
    return opaqueGrey(49);
}

QColor qvDarkTextSecondaryColor() {
    return opaqueGrey(129);
}

} // namespace ColorQV
