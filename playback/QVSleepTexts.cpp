/*
 * Formats a number of seconds as English text, first rounding it through wholeSeconds so that the
 * different forms agree on the same input.
 */
#include "playback/QVSleepTexts.h"

#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace QVSleepTexts {

namespace {

// Rounds to the nearest second, 59.5 to 60; NaN, infinities, zero and negatives become 0.
qint64 wholeSeconds(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
}

QString counted(qint64 count, const QString& unit) {
    return u"%1 %2%3"_s.arg(count).arg(unit, count == 1 ? QString() : u"s"_s);
}

} // namespace

QString intervalText(double seconds) {
    const qint64 total = wholeSeconds(seconds);
    // 2700 gives "45 minutes", while 5400 is 1.5 hours and rounds up to "2 hours".
    if (total >= 3600)
        return counted(std::llround(static_cast<double>(total) / 3600.0), u"hour"_s);
    return counted(std::llround(static_cast<double>(total) / 60.0), u"minute"_s);
}

QString remainingText(double seconds) {
    const qint64 total = wholeSeconds(seconds);
    const qint64 hours = total / 3600, minutes = total % 3600 / 60, rest = total % 60;
    QStringList parts;
    if (hours)
        parts << u"%1h"_s.arg(hours);
    if (minutes)
        parts << u"%1m"_s.arg(minutes);
    // Zero seconds are kept when no larger unit was added, so 0 gives "0s" rather than an empty
    // string; 3600 gives "1h".
    if (rest || parts.isEmpty())
        parts << u"%1s"_s.arg(rest);
    return parts.join(u' ');
}

QString remainingShortText(double seconds) {
    const qint64 total = wholeSeconds(seconds);
    const qint64 hours = total / 3600, minutes = total % 3600 / 60, rest = total % 60;
    if (hours)
        return u"%1:%2:%3"_s.arg(hours).arg(minutes, 2, 10, QChar(u'0')).arg(rest, 2, 10, QChar(u'0'));
    return u"%1:%2"_s.arg(minutes).arg(rest, 2, 10, QChar(u'0'));
}

} // namespace QVSleepTexts
