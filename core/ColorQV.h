#pragma once
// Colours from their text forms ("#RGB", "#ARGB", "#RRGGBB", "#AARRGGBB"), as
// the product service and the live-TV sources send them, and the fixed greys of
// the dark theme. Reentrant; no shared state.

#include <QColor>
#include <QString>

#include <optional>

namespace ColorQV {

// A colour from a text that begins with "#" (the rest is read by
// colorWithHexString); nothing for any other text.
[[nodiscard]] std::optional<QColor> colorWithString(const QString& string);

// A colour from hexadecimal digits. Every "#" is dropped first; then 3 digits are
// R G B, 4 are A R G B (one digit stands for itself twice: "F" is 0xFF), 6 are
// RR GG BB and 8 are AA RR GG BB. Alpha comes first and defaults to opaque.
// Nothing for any other length. A component is read like colorComponentFrom, so
// one whose text does not begin with a hexadecimal digit reads 0 ("#GG0000" is black).
[[nodiscard]] std::optional<QColor> colorWithHexString(const QString& hexString);

// The component written at `start` over `length` characters of `string`, from 0
// to 1: a text of a length other than 2 is read twice in a row ("F" as "FF"), as
// hexadecimal, and divided by 255. Reading stops at the first character that is
// not a hexadecimal digit (none reads 0); characters outside the string read as
// absent, and a value above 255 (a text longer than two digits) reads 1.
[[nodiscard]] double colorComponentFrom(const QString& string, qsizetype start, qsizetype length);

// The greys of the dark theme: titles (67/255), primary text (49/255) and
// secondary text (129/255), all opaque.
QColor qvDarkTitleColor();
QColor qvDarkTextPrimaryColor();
QColor qvDarkTextSecondaryColor();

} // namespace ColorQV
