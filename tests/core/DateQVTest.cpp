/*
 * Checks the wording of time spans and the same-day comparison. A span names its largest unit that
 * is not zero and then the next smaller unit, if that is not zero either, always cut and never
 * rounded up. Months follow the calendar from the reference time, and the remainder is split into
 * smaller units. The reference is passed in explicitly except where its default is tested.
 */
#include "core/DateQV.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

constexpr qint64 Minute = 60;
constexpr qint64 Hour = 60 * Minute;
constexpr qint64 Day = 24 * Hour;
constexpr qint64 Week = 7 * Day;

// A fixed "now" in UTC, so that calendar months do not depend on the machine's zone.
QDateTime fixedNow() {
    return QDateTime(QDate(2023, 1, 15), QTime(12, 0), QTimeZone::utc());
}

TEST(DateQV, FormattedAbsoluteTimeIntervalSinceNow) {
    struct Row {
        qint64 seconds;
        const char* expected;
    };
    // 400 days leave 4 days after 13 months, but the unit next to months is weeks, which is zero,
    // so nothing follows. 28 days only reach 12 February, short of a calendar month, and stay 4
    // weeks.
    const Row rows[] = {
        {0, "0 minutes"},
        {59, "0 minutes"}, // seconds are never shown
        {Minute, "1 minute"},
        {5 * Minute + 59, "5 minutes"},
        {Hour + 2 * Minute, "1 hour, 2 minutes"},
        {2 * Hour, "2 hours"},
        {2 * Day + 3 * Hour + 59 * Minute, "2 days, 3 hours"}, // never a third unit, never rounded up
        {Day + 5 * Minute, "1 day"},                           // the unit after the first is zero
        {Week + Day, "1 week, 1 day"},
        {2 * Week + 23 * Hour, "2 weeks"},
        {31 * Day, "1 month"},          // 15 January to 15 February
        {38 * Day, "1 month, 1 week"},  // ... and 7 days
        {58 * Day, "1 month, 3 weeks"}, // 15 February + 27 days
        {59 * Day, "2 months"},         // 15 March: February 2023 has 28 days
        {400 * Day, "13 months"},       // no years: 15 January 2023 + 13 months + 4 days
        {28 * Day, "4 weeks"},
    };
    const QDateTime now = fixedNow();
    for (const Row& row : rows) {
        // Past dates must read like future ones. 59 days back is 17 November, short of two months
        // back, yet 2 months is expected: the distance is laid forward from now in both cases.
        for (const qint64 sign : {1, -1}) {
            SCOPED_TRACE(::testing::Message() << sign * row.seconds << " s");
            EXPECT_EQ(DateQV::formattedAbsoluteTimeIntervalSinceNow(now.addSecs(sign * row.seconds), now),
                      QString::fromUtf8(row.expected));
        }
    }
}

TEST(DateQV, MonthsAreCalendarMonthsFromNow) {
    // From 31 January one calendar month ends on the last day of February.
    const QDateTime now(QDate(2023, 1, 31), QTime(8, 0), QTimeZone::utc());
    const QDateTime endOfFebruary(QDate(2023, 2, 28), QTime(8, 0), QTimeZone::utc());
    EXPECT_EQ(DateQV::formattedAbsoluteTimeIntervalSinceNow(endOfFebruary, now), QStringLiteral("1 month"));
    // 27 days, 23 hours and 59 minutes remain: 21 days make 3 weeks and 6 whole days are left.
    EXPECT_EQ(DateQV::formattedAbsoluteTimeIntervalSinceNow(endOfFebruary.addSecs(-Minute), now),
              QStringLiteral("3 weeks, 6 days"))
        << "a minute short of the month";
}

TEST(DateQV, FormattedIntervalOfInvalidDateIsEmpty) {
    EXPECT_TRUE(DateQV::formattedAbsoluteTimeIntervalSinceNow(QDateTime(), fixedNow()).isEmpty());
}

TEST(DateQV, FormattedIntervalDefaultsToTheCurrentTime) {
    // The 30 spare seconds cover the time until the clock is read again; without them the span
    // would fall to 2 hours, 59 minutes.
    const QDateTime soon = QDateTime::currentDateTime().addSecs(3 * Hour + 30);
    EXPECT_EQ(DateQV::formattedAbsoluteTimeIntervalSinceNow(soon), QStringLiteral("3 hours"));
}

TEST(DateQV, IsInSameDayAsDateInTheLocalCalendar) {
    const QDate day(2023, 5, 10);
    const QDateTime morning(day, QTime(0, 0, 0));
    const QDateTime evening(day, QTime(23, 59, 59));
    struct Row {
        const char* name;
        QDateTime a;
        QDateTime b;
        bool expected;
    };
    // The UTC form of local midnight can carry another calendar date, so both values must be
    // compared in local time.
    const Row rows[] = {
        {"start and end of the day", morning, evening, true},
        {"same instant in UTC", morning, morning.toUTC(), true},
        {"next day", evening, evening.addSecs(1), false},
        {"same day a month later", morning, morning.addMonths(1), false},
        {"same day a year later", morning, morning.addYears(1), false},
        {"invalid date", morning, QDateTime(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DateQV::isInSameDayAsDate(row.a, row.b), row.expected);
        EXPECT_EQ(DateQV::isInSameDayAsDate(row.b, row.a), row.expected);
    }
}

} // namespace
