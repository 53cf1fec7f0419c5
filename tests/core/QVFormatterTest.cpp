#include "core/QVFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

TEST(Formatter, SubscriberCounts) {
    const std::pair<qint64, QString> cases[] = {
        {0, u"0"_s},
        {999, u"999"_s},
        {-5, u"-5"_s},
        {-1234, u"-1,230"_s},
        {-999999, u"-1,000,000"_s},
        {1000, u"1k"_s},
        {1500, u"1.5k"_s},
        {1234, u"1.23k"_s},
        {1235, u"1.24k"_s}, // ties round to even
        {1245, u"1.24k"_s},
        {10250, u"10.2k"_s},
        {10350, u"10.4k"_s},
        {99950, u"100k"_s},
        {999999, u"1,000k"_s},
        {1000000, u"1M"_s},
        {12345678, u"12.3M"_s},
        {999500000, u"1,000M"_s},
        {1234567890, u"1,230M"_s},
    };
    for (const auto& [count, expected] : cases)
        EXPECT_EQ(QVFormatter::stringFromSubscriberCount(count), expected) << count;
}

TEST(Formatter, AbbreviatedDurations) {
    const std::pair<double, QString> cases[] = {
        {3900, u"1h 5m"_s}, {3905, u"1h 5m"_s}, {3605, u"1h"_s}, {61, u"1m 1s"_s}, {59.9, u"59s"_s}, {0, u"0s"_s},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(QVFormatter::stringFromAbbreviatedDuration(seconds), expected) << seconds;
    EXPECT_TRUE(QVFormatter::stringFromAbbreviatedDuration(std::nan("")).isNull());
}

TEST(Formatter, RemainingTimePhrases) {
    const std::pair<double, QString> cases[] = {
        {0, u"0 seconds remaining"_s},
        {1, u"1 second remaining"_s},
        {59.9, u"59 seconds remaining"_s},
        {60, u"1 minute remaining"_s},
        {61, u"1 minute, 1 second remaining"_s},
        {3600, u"1 hour remaining"_s},
        {3605, u"1 hour remaining"_s},
        {3725, u"1 hour, 2 minutes remaining"_s},
        {7322, u"2 hours, 2 minutes remaining"_s},
        {90000, u"25 hours remaining"_s},
        {-5, u"0 seconds remaining"_s},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(QVFormatter::stringFromRemainingTimeInterval(seconds), expected) << seconds;

    EXPECT_TRUE(QVFormatter::stringFromRemainingTimeInterval(std::nan("")).isNull());
    EXPECT_TRUE(
        QVFormatter::stringFromRemainingTimeInterval(std::numeric_limits<double>::infinity()).isNull());
    EXPECT_FALSE(QVFormatter::stringFromRemainingTimeInterval(1e300).isEmpty());
}
