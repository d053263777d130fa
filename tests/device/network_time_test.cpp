/*
 * Checks that Cellular_Network_Time sends AT+QLTS=1 to the fixture's modem and turns the reply
 * into UTC seconds, giving 0 and an error log for any reply it cannot use. It also checks that
 * Set_System_Time passes a plausible time to the clock. Recording_Clock takes the clock's place
 * and records every call, failing wherever its script says to; Fixed_Time takes the source's
 * place. A good sync shows as one set call, then a status read (modes 0), then a write with
 * ADJ_STATUS.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <syslog.h>

#include "device/cellular_network_time.h"
#include "device/set_system_time.h"
#include "tests/device/modem_fixture.h"

namespace {

// Records what would be done to the clock; each call answers from its script.
class Recording_Clock : public System_Clock_Iface {
public:
    int setTimeOfDay(const struct timeval& time) override
    {
        // The time is recorded even when the call is scripted to fail. errno is set on success
        // too, so the setter's error text always comes from setError.
        set.push_back(time);
        errno = setError;
        return setError == 0 ? 0 : -1;
    }
    int adjustTime(struct timex& request) override
    {
        adjustments.push_back(request);
        // Calls are counted from zero, and adjustErrors[n] scripts call n: {0, EPERM} lets the
        // read pass and fails the write. Calls past the end of the vector succeed.
        const size_t call = adjustments.size() - 1;
        if (call < adjustErrors.size() && adjustErrors[call] != 0) {
            errno = adjustErrors[call];
            return -1;
        }
        // Only the read (modes 0) reports kernelStatus, so the write keeps the status the setter
        // worked out, which MarksTheKernelClockSynchronised then inspects.
        if (request.modes == 0) {
            request.status = kernelStatus;
        }
        return TIME_OK;
    }

    int setError = 0;
    std::vector<int> adjustErrors;
    // With both flags set, clearing only the unsynchronised flag leaves exactly STA_PLL.
    int kernelStatus = STA_UNSYNC | STA_PLL;
    std::vector<struct timeval> set;
    std::vector<struct timex> adjustments;
};

class Fixed_Time : public Time_Source_Iface {
public:
    explicit Fixed_Time(time_t seconds) : seconds_(seconds) {}
    time_t getSeconds() override { return seconds_; }

private:
    time_t seconds_;
};

std::string qlts(const std::string& time)
{
    return "\r\n+QLTS: \"" + time + "\"\r\n\r\nOK\r\n";
}

class NetworkTimeTest : public Modem_Fixture {
protected:
    // Built over the fixture's driver, so replies scripted with modem.answer reach it.
    Cellular_Network_Time networkTime{&driver};
};

} // namespace

TEST_F(NetworkTimeTest, ReadsTheNetworkTimeAsUtc)
{
    // 1604337928 is 2020-11-02 17:25:28 UTC. The zone offset and the last flag change nothing, so
    // the first three replies give the same value.
    const struct {
        std::string reply;
        time_t seconds;
    } cases[] = {
        {qlts("2020/11/02,17:25:28+00,0"), 1604337928},
        {qlts("2020/11/02,17:25:28+32,0"), 1604337928},  // the zone offset is not applied
        {qlts("2020/11/02,17:25:28-20,1"), 1604337928},
        {qlts("2021/01/15,08:30:00+00,0"), 1610699400},  // month 1 is January
        {qlts("2024/02/29,23:59:59+04,0"), 1709251199},
        {qlts("2000/02/29,00:00:00+00,0"), 951782400},   // a leap year by the 400-year rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        modem.answer("AT+QLTS=1\r", c.reply);
        EXPECT_EQ(networkTime.getSeconds(), c.seconds);
    }
    EXPECT_EQ(modem.received().front(), "AT+QLTS=1\r");
    EXPECT_FALSE(log.contains("couldn't get network time"));
}

TEST_F(NetworkTimeTest, UnusableRepliesGiveZero)
{
    // Dates that normalisation would quietly move, such as 2021/02/29 becoming 1 March, must be
    // refused like fields that are out of range or too large.
    const std::string replies[] = {
        "\r\nERROR\r\n",
        qlts(""),                       // the modem has no network time yet
        "\r\n+QLTS: \"2020/11/02,17:25",  // cut short
        qlts("2020/13/02,17:25:28+00,0"), // no such month
        qlts("2020/11/02,24:61:28+00,0"),
        qlts("2021/02/29,12:00:00+00,0"), // no leap year: would become 1 March
        qlts("2020/04/31,12:00:00+00,0"),
        qlts("-2147483648/11/02,17:25:28+00,0"), // garbage that must not overflow
        qlts("2020/-2147483648/02,17:25:28+00,0"),
        // Beyond int: read with %d these wrapped round to 2020 and 2.
        qlts("4294969316/11/02,17:25:28+00,0"),
        qlts("2020/11/4294967298,17:25:28+00,0"),
        qlts("2020/11/02,17:25:99999999999999999999+00,0"),
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        modem.answer("AT+QLTS=1\r", reply);
        // Cleared each round, so every reply has to log its own error.
        log.clear();
        EXPECT_EQ(networkTime.getSeconds(), 0);
        EXPECT_TRUE(log.has(LOG_ERR, "couldn't get network time"));
    }
}

// With no answer scripted the modem stays silent.
TEST_F(NetworkTimeTest, SilentModemGivesZero)
{
    EXPECT_EQ(networkTime.getSeconds(), 0);
    EXPECT_TRUE(log.has(LOG_ERR, "couldn't get network time"));
}

TEST_F(NetworkTimeTest, NetworkTimeSetsTheClockFromTheEarliestPlausibleDateOn)
{
    Recording_Clock clock;
    Set_System_Time setter(&networkTime, clock);

    modem.answer("AT+QLTS=1\r", qlts("2020/11/02,17:25:27+00,0"));
    // 1604337927, one second before the accepted value, is refused without touching the clock.
    // 1604337928 is the earliest time accepted.
    EXPECT_EQ(setter.sync(), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "network time too far in the past"));
    EXPECT_TRUE(clock.set.empty());

    modem.answer("AT+QLTS=1\r", qlts("2020/11/02,17:25:28+00,0"));
    EXPECT_EQ(setter.sync(), TIME_OK);
    ASSERT_EQ(clock.set.size(), 1u);
    EXPECT_EQ(clock.set[0].tv_sec, 1604337928);
    EXPECT_EQ(clock.set[0].tv_usec, 0);
    EXPECT_TRUE(log.has(LOG_DEBUG, "synced system time to 1604337928"));
}

TEST(SetSystemTime, MarksTheKernelClockSynchronised)
{
    // No fixture here, so the log is captured locally.
    Log_Capture log;
    Fixed_Time source(1700000000);
    Recording_Clock clock;
    Set_System_Time setter(&source, clock);

    EXPECT_EQ(setter.sync(), TIME_OK);
    ASSERT_EQ(clock.adjustments.size(), 2u);
    EXPECT_EQ(clock.adjustments[0].modes, 0u);
    EXPECT_EQ(clock.adjustments[1].modes, static_cast<unsigned>(ADJ_STATUS));
    EXPECT_EQ(clock.adjustments[1].status, STA_PLL) << "only the unsynchronised flag is cleared";
}

TEST(SetSystemTime, RefusesAFailedSourceAndReportsClockErrors)
{
    const struct {
        const char* name;
        time_t seconds;
        int setError;
        std::vector<int> adjustErrors;
        int result;
        std::string message;
        size_t adjustments;
    } cases[] = {
        {"source failed", 0, 0, {}, -1, "network time too far in the past", 0},
        {"no right to set the clock", 1700000000, EPERM, {}, -1, "could not set clock: Operation not permitted", 0},
        {"clock state unreadable", 1700000000, 0, {EINVAL}, -1, "ntp_adjtime: Invalid argument", 1},
        {"clock state not written", 1700000000, 0, {0, EPERM}, -1, "ntp_adjtime: Operation not permitted", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log_Capture log;
        Fixed_Time source(c.seconds);
        Recording_Clock clock;
        clock.setError = c.setError;
        clock.adjustErrors = c.adjustErrors;
        Set_System_Time setter(&source, clock);

        EXPECT_EQ(setter.sync(), c.result);
        EXPECT_TRUE(log.has(LOG_ERR, c.message));
        EXPECT_EQ(clock.adjustments.size(), c.adjustments);
    }
}
