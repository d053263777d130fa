/*
 * Tests time helpers built on Time_Source_Iface. ISO8601_Time formats the source's seconds as UTC,
 * or as local time with an offset, depending on a setting it reads on every call. Get_Current_Time
 * passes the timestamp through. Expiration_Time compares a deadline with the source, and
 * Linux_Time and Monotonic_Time read the system clocks. Fixed_Clock and Fake_Reader let a test set
 * the seconds and the setting text, and Time_Zone_Guard fixes TZ so local output is predictable.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <syslog.h>
#include <system_error>

#include "foundation/expiration_time.h"
#include "foundation/get_current_time.h"
#include "foundation/iso8601_time.h"
#include "foundation/linux_time.h"
#include "foundation/monotonic_time.h"
#include "tests/support/log_capture.h"

namespace {

class Fixed_Clock : public Time_Source_Iface {
public:
    // seconds is public so a test can move the clock between calls.
    explicit Fixed_Clock(time_t seconds) : seconds(seconds) {}
    time_t getSeconds() override { return seconds; }
    time_t seconds;
};

// Answers every read with one value and result; remembers the pointer it was given.
class Fake_Reader : public Settings_Reader_Iface {
public:
    int read(std::string& value) override
    {
        ++reads;
        value = answer;
        return result;
    }
    void setPointer(const std::string& p) override { pointer = p; }

    std::string answer;
    int result = 0;
    std::string pointer;
    int reads = 0;
};

// Sets TZ for one test and restores it afterwards.
class Time_Zone_Guard {
public:
    explicit Time_Zone_Guard(const char* zone)
    {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_) {
            previous_ = old;
        }
        setenv("TZ", zone, 1);
        // tzset makes the C library reread TZ; without it local time could still use the old zone.
        tzset();
    }
    ~Time_Zone_Guard()
    {
        if (hadZone_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Calling tzset again makes the restored or removed TZ take effect for later tests.
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string previous_;
};

constexpr time_t kMarch5th = 1709647629; // 2024-03-05 14:07:09 UTC

} // namespace

TEST(ISO8601_Time, ParameterFalseGivesLocalTimeWithOffset)
{
    // In a POSIX TZ the sign is inverted, so "CET-1" is one hour east and 14:07:09 UTC becomes
    // 15:07:09+0100.
    Time_Zone_Guard zone("CET-1");
    Fixed_Clock clock(kMarch5th);
    Fake_Reader reader;
    reader.answer = "false";
    ISO8601_Time time(&clock, &reader);
    EXPECT_EQ(time.getTimestamp(), "2024-03-05T15:07:09+0100");
    EXPECT_EQ(reader.pointer, "/data/Telemetry/EventTimestampFormatUTC");
}

TEST(ISO8601_Time, EveryOtherParameterTextGivesUtc)
{
    Time_Zone_Guard zone("CET-1");
    Fixed_Clock clock(kMarch5th);
    // Only the exact text "false" selects local time; other case, padding, a newline or any other
    // value gives UTC.
    for (const char* answer : {"FALSE", "False", "0", "true", "", " false", "false\n"}) {
        Fake_Reader reader;
        reader.answer = answer;
        ISO8601_Time time(&clock, &reader);
        EXPECT_EQ(time.getTimestamp(), "2024-03-05T14:07:09Z") << '"' << answer << '"';
    }
}

TEST(ISO8601_Time, UnreadableParameterGivesUtcAndIsLogged)
{
    Time_Zone_Guard zone("CET-1");
    Fixed_Clock clock(kMarch5th);
    Fake_Reader reader;
    reader.answer = "Couldn't connect to server";
    // A non-zero result marks the read as failed, and the answer text goes into the log inside
    // angle brackets.
    reader.result = 7;
    ISO8601_Time time(&clock, &reader);
    Log_Capture capture;
    EXPECT_EQ(time.getTimestamp(), "2024-03-05T14:07:09Z");
    EXPECT_TRUE(capture.has(
        LOG_ERR,
        "Failed to get EventTimestampFormatUTC parameter <Couldn't connect to server> defaulting to UTC."));
}

TEST(ISO8601_Time, SettingIsReadOnEveryCall)
{
    Fixed_Clock clock(kMarch5th);
    Fake_Reader reader;
    reader.answer = "true";
    ISO8601_Time time(&clock, &reader);
    Get_Current_Time current(&time);
    EXPECT_EQ(current.getTimestamp(), "2024-03-05T14:07:09Z");
    reader.answer = "false";
    clock.seconds += 1;
    // The zone changes only after the first call, so the second timestamp shows it is read afresh.
    // 14:07:10 UTC becomes 12:07:10-0200.
    Time_Zone_Guard zone("UTC+2"); // two hours behind UTC
    EXPECT_EQ(current.getTimestamp(), "2024-03-05T12:07:10-0200");
    // Two calls make two reads, so the setting is never cached.
    EXPECT_EQ(reader.reads, 2);
}

TEST(ISO8601_Time, TimeBeyondTheCalendarGivesAnEmptyTimestamp)
{
    // The largest 64-bit time_t lies past any year struct tm can hold, so gmtime and localtime
    // return NULL with EOVERFLOW and the timestamp is empty.
    if (sizeof(time_t) < 8) {
        GTEST_SKIP() << "every 32-bit time_t (the board's) lies within the calendar";
    }
    const std::string overflow = std::system_category().message(EOVERFLOW);
    Fixed_Clock clock(std::numeric_limits<time_t>::max());
    Fake_Reader reader;
    ISO8601_Time time(&clock, &reader);
    Log_Capture capture;
    reader.answer = "true";
    EXPECT_EQ(time.getTimestamp(), "");
    // The log line carries errno's number and the system's text for it.
    EXPECT_TRUE(capture.has(LOG_ERR, "gmtime returned NULL: <" + std::to_string(EOVERFLOW) + ">, " + overflow));
    reader.answer = "false";
    EXPECT_EQ(time.getTimestamp(), "");
    EXPECT_TRUE(capture.has(LOG_ERR, "localtime returned NULL: <" + std::to_string(EOVERFLOW) + ">, " + overflow));
}

TEST(Expiration_Time, ExpiresOnceTheClockReachesTheDeadline)
{
    Fixed_Clock clock(1000);
    Expiration_Time expiry(&clock);
    // The deadline has passed once the clock reaches it: with the clock at 1000, deadlines 999 and
    // 1000 have expired and 1001 has not.
    EXPECT_TRUE(expiry.isExpired(999));
    EXPECT_TRUE(expiry.isExpired(1000));
    EXPECT_FALSE(expiry.isExpired(1001));
    EXPECT_TRUE(expiry.isExpired(-5)); // signed comparison
    clock.seconds = -10;
    // With the clock at -10, deadline 0 still lies ahead.
    EXPECT_FALSE(expiry.isExpired(0));
}

TEST(Clocks, FollowTheSystemClocks)
{
    Linux_Time wall;
    Monotonic_Time monotonic;

    const time_t wallBefore = std::time(nullptr);
    const time_t wallRead = wall.getSeconds();
    // Bracketing the read between two std::time calls allows a second boundary to pass while still
    // pinning the value.
    EXPECT_LE(wallBefore, wallRead);
    EXPECT_LE(wallRead, std::time(nullptr));

    struct timespec before {};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const time_t monotonicRead = monotonic.getSeconds();
    struct timespec after {};
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Bracketing by CLOCK_MONOTONIC readings shows Monotonic_Time gives that clock's whole
    // seconds.
    EXPECT_LE(before.tv_sec, monotonicRead);
    EXPECT_LE(monotonicRead, after.tv_sec);
}
