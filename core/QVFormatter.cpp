/*
 * Turns counts, durations and sizes into short English text. Subscriber counts are scaled and
 * passed to decimalString(), which rounds on a string of decimal digits instead of the binary
 * value. Both duration formatters go through joinedUnits(), which gets the units from
 * twoLargestUnits() and leaves the wording to the caller. Byte counts have their own rounding, in
 * which the unit depends on the rounded value.
 */
#include "core/QVFormatter.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int MaximumSignificantDigits = 3;
constexpr int MaximumFractionDigits = 2;

// Adds one to the decimal digits in place; returns whether a new leading digit was needed.
bool incrementDigits(QString& digits) {
    // The carry runs from the right: "199" becomes "200" and returns false, while "99" becomes
    // "100" and returns true, telling the caller to move the decimal point.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] != u'9') {
            digits[i] = QChar(digits[i].unicode() + 1);
            return false;
        }
        digits[i] = u'0';
    }
    digits.prepend(u'1');
    return true;
}

// Rounds half to even; `keep` must be a valid index, that of the first digit dropped. Only a 5
// followed by nothing but zeros is a tie: 1.125 cut to three digits stays 1.12, and 1.135 becomes
// 1.14.
bool roundsUp(const QString& digits, qsizetype keep) {
    const int next = digits[keep].digitValue();
    if (next != 5)
        return next > 5;
    for (qsizetype i = keep + 1; i < digits.size(); ++i)
        if (digits[i] != u'0')
            return true;
    const int previous = keep > 0 ? digits[keep - 1].digitValue() : 0;
    return previous % 2 == 1;
}

QString groupThousands(const QString& integer) {
    QString grouped;
    for (qsizetype i = 0; i < integer.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in "1234567" before the 2
        // and before the 5.
        if (i > 0 && (integer.size() - i) % 3 == 0)
            grouped += u',';
        grouped += integer[i];
    }
    return grouped;
}

// Shortest decimal digits of |value| and the count of them before the decimal point.
std::pair<QString, qsizetype> decimalDigits(double value) {
    // The shortest form that reads back as the same double gives 1.005 as "1.005", not as the long
    // binary expansion just below it, so ties are judged on the digits a reader would write.
    const QString text = QString::number(std::fabs(value), 'f', QLocale::FloatingPointShortest);
    const qsizetype point = text.indexOf(u'.');
    QString integer = point < 0 ? text : text.left(point);
    const QString fraction = point < 0 ? QString() : text.mid(point + 1);
    while (integer.size() > 1 && integer.startsWith(u'0'))
        integer.remove(0, 1);
    // A zero integer part is dropped, so 0.05 gives the digits "05" with none before the point.
    if (integer == u"0"_s)
        integer.clear();
    return {integer + fraction, integer.size()};
}

QString pluralUnit(qint64 amount, const QString& unit) {
    return u"%1 %2%3"_s.arg(amount).arg(unit, amount == 1 ? QString() : u"s"_s);
}

} // namespace

QString QVFormatter::decimalString(double value) {
    if (!std::isfinite(value))
        return QString::number(value);
    auto [digits, pointPosition] = decimalDigits(value);
    qsizetype firstSignificant = 0;
    while (firstSignificant < digits.size() && digits[firstSignificant] == u'0')
        ++firstSignificant;
    if (firstSignificant == digits.size())
        return u"0"_s;
    // The stricter limit wins. 1234.5 keeps three digits, "123", padded below to "1230"; 0.0456
    // keeps two places, "04", which round up to "05" and read "0.05".
    const qsizetype keep = std::min<qsizetype>(firstSignificant + MaximumSignificantDigits,
                                               pointPosition + MaximumFractionDigits);
    if (keep < digits.size()) {
        const bool up = roundsUp(digits, keep);
        digits.truncate(keep);
        // A new leading digit belongs to the integer part: 999.9 turns from "999" into "1000", so
        // the point moves from 3 to 4.
        if (up && incrementDigits(digits))
            ++pointPosition;
    }
    while (digits.size() < pointPosition)
        digits += u'0';
    QString integer = digits.left(pointPosition);
    QString fraction = digits.mid(pointPosition);
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (integer.isEmpty())
        integer = u"0"_s;
    // Returning before the sign is added keeps a small negative such as -0.001 from reading "-0".
    if (integer == u"0"_s && fraction.isEmpty())
        return u"0"_s;
    QString text = groupThousands(integer);
    if (!fraction.isEmpty())
        text += u'.' + fraction;
    return value < 0 ? u'-' + text : text;
}

QString QVFormatter::stringFromSubscriberCount(qint64 count) {
    if (count < 1000)
        return decimalString(static_cast<double>(count));
    if (count < 1000000)
        return decimalString(static_cast<double>(count) / 1000.0) + u'k';
    return decimalString(static_cast<double>(count) / 1000000.0) + u'M';
}

namespace {

// The hours, minutes and seconds of whole seconds: at most two adjacent units from the
// largest that is not zero, zero units left out (a lone zero shows as seconds). Pairs of
// (amount, unit index: 0 hours, 1 minutes, 2 seconds).
QList<std::pair<qint64, int>> twoLargestUnits(double seconds) {
    // Half the range leaves room for the cast: the maximum itself rounds up to 2^63 as a double,
    // which qint64 cannot hold.
    constexpr double Largest = static_cast<double>(std::numeric_limits<qint64>::max() / 2);
    const qint64 total = seconds <= 0 ? 0 : static_cast<qint64>(std::min(seconds, Largest));
    const qint64 amounts[] = {total / 3600, total / 60 % 60, total % 60};
    int first = 0;
    // Stops at seconds at the latest, so an interval of zero still has a unit to show.
    while (first < 2 && amounts[first] == 0)
        ++first;
    QList<std::pair<qint64, int>> parts;
    // Only the unit next to the first is considered: 3605 gives 1, 0 and 5, the zero minutes are
    // skipped and the seconds are never reached.
    for (int unit = first; unit < std::min(first + 2, 3); ++unit)
        if (amounts[unit] != 0 || (parts.isEmpty() && unit == 2))
            parts << std::pair(amounts[unit], unit);
    return parts;
}

// The units of `seconds` written by `part` and joined; a null string when not finite.
template <typename Part> QString joinedUnits(double seconds, QStringView separator, Part part) {
    if (!std::isfinite(seconds))
        return {};
    QStringList parts;
    for (const auto& [amount, unit] : twoLargestUnits(seconds))
        parts << part(amount, unit);
    return parts.join(separator);
}

} // namespace

QString QVFormatter::stringFromRemainingTimeInterval(double seconds) {
    static const QString units[] = {u"hour"_s, u"minute"_s, u"second"_s};
    const QString phrase =
        joinedUnits(seconds, u", ", [](qint64 amount, int unit) { return pluralUnit(amount, units[unit]); });
    // Null can only mean a non-finite interval, since a finite one yields at least one unit; it is
    // passed on without the suffix.
    return phrase.isNull() ? phrase : phrase + u" remaining"_s;
}

QString QVFormatter::stringFromAbbreviatedDuration(double seconds) {
    static const QString units[] = {u"h"_s, u"m"_s, u"s"_s};
    return joinedUnits(seconds, u" ",
                       [](qint64 amount, int unit) { return QString::number(amount) + units[unit]; });
}

QString QVFormatter::stringFromByteCount(qint64 count) {
    // The lowest qint64 has no positive counterpart, so the maximum stands in for it; the one byte
    // of difference does not show in EB.
    if (count < 0)
        return u"-"_s + stringFromByteCount(count == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -count);
    if (count < 1000)
        return count == 1 ? u"1 byte"_s : u"%1 bytes"_s.arg(count);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(count) / 1000.0;
    int unit = 0;
    // A value that rounds to 1000 of one unit is shown as 1 of the next.
    for (;;) {
        const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        // 999,999 bytes are 999.999 KB, which round to 1000 and go round again as 0.999999 MB,
        // shown as "1 MB". EB is the last unit and ends the loop whatever the value.
        if (rounded < 1000.0 || unit == 5) {
            QString text = QString::number(rounded, 'f', decimals);
            // Only text with a point is trimmed; otherwise "100" KB would lose its zeros.
            if (text.contains(u'.')) {
                while (text.endsWith(u'0'))
                    text.chop(1);
                if (text.endsWith(u'.'))
                    text.chop(1);
            }
            return text + u' ' + QLatin1StringView(units[unit]);
        }
        // The unrounded value is divided, so the rounding of one unit does not carry into the
        // next.
        value /= 1000.0;
        ++unit;
    }
}
