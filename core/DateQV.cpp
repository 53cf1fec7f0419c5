#include "core/DateQV.h"

#include <algorithm>
#include <array>
#include <limits>

namespace DateQV {

namespace {

struct Unit {
    QString singular;
    QString plural;
    qint64 seconds; // 0 for months, which vary
};

const std::array<Unit, 5>& units() {
    static const std::array<Unit, 5> table{{
        {QStringLiteral("month"), QStringLiteral("months"), 0},
        {QStringLiteral("week"), QStringLiteral("weeks"), 7 * 24 * 3600},
        {QStringLiteral("day"), QStringLiteral("days"), 24 * 3600},
        {QStringLiteral("hour"), QStringLiteral("hours"), 3600},
        {QStringLiteral("minute"), QStringLiteral("minutes"), 60},
    }};
    return table;
}

QString phrase(qint64 count, const Unit& unit) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? unit.singular : unit.plural);
}

// Whole calendar months from `start` that fit before `end` (end >= start). The
// difference of the calendar months is at most one too many (when end's day or
// time of day comes before start's).
int wholeMonths(const QDateTime& start, const QDateTime& end) {
    const qint64 estimate =
        (qint64(end.date().year()) - start.date().year()) * 12 + end.date().month() - start.date().month();
    int months = int(std::clamp<qint64>(estimate, 0, std::numeric_limits<int>::max()));
    while (months > 0 && start.addMonths(months) > end)
        --months;
    return months;
}

// The count of each unit, largest first; each takes what the larger ones left.
std::array<qint64, 5> unitCounts(const QDateTime& now, const QDateTime& end) {
    std::array<qint64, 5> counts{};
    const int months = wholeMonths(now, end);
    counts[0] = months;
    qint64 rest = now.addMonths(months).secsTo(end);
    for (std::size_t i = 1; i < units().size(); ++i) {
        counts[i] = rest / units()[i].seconds;
        rest %= units()[i].seconds;
    }
    return counts;
}

} // namespace

bool isInSameDayAsDate(const QDateTime& date, const QDateTime& otherDate) {
    if (!date.isValid() || !otherDate.isValid())
        return false;
    return date.toLocalTime().date() == otherDate.toLocalTime().date();
}

QString formattedAbsoluteTimeIntervalSinceNow(const QDateTime& date, const QDateTime& now) {
    if (!date.isValid() || !now.isValid())
        return {};
    const qint64 milliseconds = now.msecsTo(date);
    const quint64 magnitude = milliseconds < 0 ? 0 - quint64(milliseconds) : quint64(milliseconds);
    const QDateTime end = now.addSecs(qint64(magnitude / 1000));
    if (!end.isValid())
        return {};
    const std::array<qint64, 5> counts = unitCounts(now, end);
    const auto& table = units();
    std::size_t first = 0;
    while (first + 1 < table.size() && counts[first] == 0)
        ++first;
    QString text = phrase(counts[first], table[first]);
    if (first + 1 < table.size() && counts[first + 1] > 0)
        text += QStringLiteral(", ") + phrase(counts[first + 1], table[first + 1]);
    return text;
}

} // namespace DateQV
