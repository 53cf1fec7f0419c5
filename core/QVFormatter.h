#pragma once
// The two shared formatters of counts and remaining times, in fixed English.
// Pure functions: safe on any thread.

#include <QString>

class QVFormatter {
public:
    QVFormatter() = delete;

    // A subscriber count: below 1000 the number itself, up to 999,999 thousands
    // with "k" behind, from a million millions with "M" behind; at most three
    // significant digits and two fraction digits, rounded half to even, with
    // grouping commas ("999", "1.5k", "12.3M", "-1,230").
    static QString stringFromSubscriberCount(qint64 count);

    // The time-remaining phrase for whole seconds in hours, minutes and seconds,
    // full unit names, at most two adjacent units starting at the largest one that
    // is not zero, zero units left out and the rest truncated: 3725 gives
    // "1 hour, 2 minutes remaining", 3605 "1 hour remaining", 0 "0 seconds remaining".
    // A negative interval counts as 0; a non-finite one gives a null string.
    static QString stringFromRemainingTimeInterval(double seconds);

    // The same units abbreviated to their letters, as the grid's position badge shows
    // them: 3900 and 3905 give "1h 5m", 59 "59s", 0 "0s"; non-finite gives a null string.
    static QString stringFromAbbreviatedDuration(double seconds);

    // A byte count in the style file sizes are shown in: decimal units (1 KB is
    // 1000 bytes), "bytes" below 1 KB, whole KB, MB with one decimal, GB and above
    // with two, trailing zeros dropped: 999 gives "999 bytes", 1,000,000 "1 MB",
    // 1,250,000,000 "1.25 GB".
    static QString stringFromByteCount(qint64 count);

    // A number in the decimal style of the subscriber counts.
    static QString decimalString(double value);
};
