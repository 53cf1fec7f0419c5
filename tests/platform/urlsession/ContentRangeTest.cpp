// The Content-Range reader: well-formed parts and totals, and what it refuses.

#include "platform/urlsession/ContentRange.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentRange, Table) {
    const struct {
        const char* value;
        bool valid;
        qint64 first, last, total;
    } cases[] = {
        {"bytes 0-99/1000", true, 0, 99, 1000},
        {"bytes 100-999/1000", true, 100, 999, 1000},
        {"bytes 5-9/*", true, 5, 9, -1},
        {"bytes */1000", true, -1, -1, 1000},
        {"  bytes 0-0/1 ", true, 0, 0, 1},
        {"bytes 10-5/100", false, 0, 0, 0},      // last before first
        {"bytes 0-1000/1000", false, 0, 0, 0},   // past the end
        {"bytes */*", false, 0, 0, 0},
        {"bits 0-1/2", false, 0, 0, 0},
        {"bytes 0-1", false, 0, 0, 0},
        {"bytes -1-5/10", false, 0, 0, 0},
        {"bytes 0-99999999999999999999/1", false, 0, 0, 0}, // overflow
        {"bytes 0x1-2/3", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& row : cases) {
        const auto range = platform::parseContentRange(QByteArray(row.value));
        ASSERT_EQ(range.has_value(), row.valid) << row.value;
        // A row refused as expected has no numbers to compare, and reading through the empty
        // optional would be undefined.
        if (!range)
            continue;
        EXPECT_EQ(range->first, row.first) << row.value;
        EXPECT_EQ(range->last, row.last) << row.value;
        EXPECT_EQ(range->total, row.total) << row.value;
    }
}

} // namespace
