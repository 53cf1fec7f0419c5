#pragma once
// Day comparison in the local calendar, and spoken English phrases of the time
// between a date and now ("2 days, 3 hours"). Reentrant; no shared state.

#include <QDateTime>
#include <QString>

namespace DateQV {

// Whether both dates fall on the same day (year, month and day) of the local
// calendar. False when either date is invalid.
[[nodiscard]] bool isInSameDayAsDate(const QDateTime& date, const QDateTime& otherDate);

// The absolute time between `date` and `now` in full English units, at most two
// of them, largest first: months, weeks, days, hours and minutes ("1 month,
// 1 week", "2 days, 3 hours", "5 minutes"). Months are calendar months counted
// forward from `now`, in `now`'s time zone, and the interval is laid out forward
// from `now` whichever side `date` is on, so that a date in the past and one
// equally far in the future read the same. The second unit is the one right
// below the first and is left out when zero ("1 day" for a day and 5 minutes);
// what is left below it is dropped, never rounded up. Under a minute reads
// "0 minutes"; seconds are never shown. Empty for an invalid date.
[[nodiscard]] QString
formattedAbsoluteTimeIntervalSinceNow(const QDateTime& date,
                                      const QDateTime& now = QDateTime::currentDateTime());

} // namespace DateQV
