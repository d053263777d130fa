/*
 * Checks that utcSecondsFromCivil and utcSecondsFromTm turn calendar fields into signed 64-bit
 * seconds since 1970 counted as UTC. The cases cover dates before 1970, dates past the 32-bit
 * limit of 2147483647, and fields out of range that carry into their neighbours.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "foundation/utc_seconds.h"

TEST(UtcSeconds, CountsCalendarFieldsAsUtcInSixtyFourBits)
{
    struct Case {
        std::int64_t year;
        int month, day, hour, minute, second;
        std::int64_t expected;
    };
    // Each case lists year, month, day, hour, minute and second, then the expected seconds. For
    // example, day 0 of January 2030 is 31 December 2029, so it is one day (86400 s) before
    // 1893456000.
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {1969, 12, 31, 23, 59, 59, -1},
        {2000, 2, 29, 12, 0, 0, 951825600},
        {2038, 1, 19, 3, 14, 7, 2147483647},
        {2038, 1, 19, 3, 14, 8, 2147483648LL},  // one past the board's time_t
        {2030, 1, 1, 0, 0, 0, 1893456000},
        {9999, 1, 1, 0, 0, 0, 253370764800LL},  // the log upload's "no end"
        {1, 1, 1, 0, 0, 0, -62135596800LL},
        // Fields outside their ranges carry over as mktime normalises them.
        {2030, 1, 0, 0, 0, 0, 1893456000 - 86400},
        {2029, 13, 1, 0, 0, 0, 1893456000},
        {2030, 0, 1, 0, 0, 0, 1893456000 - 31 * 86400},
        {2030, 1, 1, 0, 0, 60, 1893456060},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(utcSecondsFromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected);
    }

    // tm_year counts from 1900 and tm_mon from 0, so a zeroed tm with tm_mday 1 names 1 January
    // 9999 at midnight, the same instant as the civil case.
    std::tm fields{};
    fields.tm_year = 9999 - 1900;
    fields.tm_mday = 1;
    EXPECT_EQ(utcSecondsFromTm(fields), 253370764800LL);
}
