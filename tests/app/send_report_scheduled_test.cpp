#include <gtest/gtest.h>

#include <syslog.h>

#include <map>
#include <string>
#include <vector>

#include "app/send_report_scheduled.h"
#include "foundation/expiration_time.h"
#include "tests/support/fake_settings.h"
#include "tests/support/log_capture.h"

using nlohmann::json;

namespace {

class Fake_Clock : public Time_Source_Iface {
public:
    time_t getSeconds() override { return seconds; }
    time_t seconds = 1000;
};

constexpr const char* kPointer = "/data/Telemetry/OperationalDataUploadIntervalSeconds";

class SendReportScheduled : public ::testing::Test {
protected:
    // A scheduler started now, whose period parameter reads `period`.
    std::unique_ptr<Send_Report_Scheduled> scheduler(const std::string& period, int result = 0)
    {
        parameters.setPointer(kPointer);
        parameters.answer(kPointer, result, period);
        start = clock.seconds;
        return std::make_unique<Send_Report_Scheduled>(&start, &expiry, &parameters, &clock);
    }

    // Advances the clock second by second and returns the seconds at which
    // the scheduler was due, up to `until` seconds from now.
    std::vector<time_t> dueTimes(Send_Report_Scheduled& s, time_t until)
    {
        std::vector<time_t> times;
        const time_t origin = clock.seconds;
        for (time_t t = 0; t <= until; ++t) {
            clock.seconds = origin + t;
            if (s.isDue()) {
                times.push_back(t);
            }
        }
        return times;
    }

    Log_Capture capture;
    Fake_Clock clock;
    Expiration_Time expiry{&clock};
    Fake_Settings_Reader parameters;
    std::int64_t start = 0;
};

std::string request(Send_Report_Scheduled& s, const json& value)
{
    Observer_Argument argument;
    argument.set(value);
    s.update(nullptr, &argument);
    bool failed = false;
    return argument.getString(failed);
}

json forcedRequest(const std::string& uuid)
{
    return {{"uuid", uuid}, {"compressionType", "zlib"}, {"removeEvents", true},
            {"triageValidation", false}};
}

} // namespace

TEST_F(SendReportScheduled, PeriodTextsAreParsedAndCheckedAgainstTheLimits)
{
    struct Case {
        const char* text;
        std::int32_t period;
        const char* message;
    };
    const Case cases[] = {
        {"3600", 3600, "Updating period <3600>."},
        {"3600 seconds", 3600, "Updating period <3600>."},
        {"  900", 900, "Updating period <900>."},
        {"100", 240, "Requested upload period <100> lower than minimum <240>. Using minimum."},
        {"-5", 240, "Requested upload period <-5> lower than minimum <240>. Using minimum."},
        {"0", 0, "Updating period <0>."},
        {"2147483647", 2147483647, "Updating period <2147483647>."},
        {"abc", 21600, "Error getting schedule period <abc>. Invalid argument: <stol>. Skipping update."},
        {"", 21600, "Error getting schedule period <>. Invalid argument: <stol>. Skipping update."},
        // beyond 32 bits: refused here although long has 64 bits on this machine
        {"2147483648", 21600,
         "Error getting schedule period <2147483648>. Out of Range error: <stol>. Skipping update."},
        {"-2147483649", 21600,
         "Error getting schedule period <-2147483649>. Out of Range error: <stol>. Skipping update."},
        {"99999999999999999999", 21600,
         "Error getting schedule period <99999999999999999999>. Out of Range error: <stol>. Skipping "
         "update."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        capture.clear();
        const auto s = scheduler(c.text);
        EXPECT_EQ(s->getPeriod(), c.period);
        EXPECT_TRUE(capture.contains(c.message));
    }
}

TEST_F(SendReportScheduled, UnreadableParameterKeepsTheDefaultAndIsDueAtOnce)
{
    const auto s = scheduler("", -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "Error getting setting from parameters. Skipping update."));
    EXPECT_EQ(s->getPeriod(), 21600);
    EXPECT_EQ(dueTimes(*s, 2 * 21600), (std::vector<time_t>{0, 21600, 43200}));
}

TEST_F(SendReportScheduled, ChangedPeriodMovesTheFirstDueTimeOnePeriodAhead)
{
    const auto s = scheduler("300");
    EXPECT_EQ(dueTimes(*s, 900), (std::vector<time_t>{300, 600, 900}));
}

TEST_F(SendReportScheduled, RereadingTheSamePeriodDoesNotMoveTheDueTime)
{
    const auto s = scheduler("300");
    clock.seconds += 299;
    s->updatePeriod();
    clock.seconds += 1;
    EXPECT_TRUE(s->isDue());

    // A new value restarts the period from the moment it is read.
    parameters.answer(kPointer, 0, "600");
    clock.seconds += 100;
    s->updatePeriod();
    EXPECT_EQ(dueTimes(*s, 600), (std::vector<time_t>{600}));
}

TEST_F(SendReportScheduled, MissedPeriodsAreNotMadeUp)
{
    const auto s = scheduler("300");
    clock.seconds += 1000; // the loop was held up for several periods
    EXPECT_TRUE(s->isDue());
    EXPECT_EQ(dueTimes(*s, 300), (std::vector<time_t>{300}));
}

TEST_F(SendReportScheduled, PeriodNearThe32BitLimitNeverWrapsIntoTheDuePast)
{
    clock.seconds = 5000; // uptime: now + period exceeds 2^31 - 1
    const auto s = scheduler("2147483000");
    EXPECT_EQ(dueTimes(*s, 10), std::vector<time_t>{});
}

TEST_F(SendReportScheduled, RetryFallsDueAfterTwoMinutesWithoutMovingThePeriod)
{
    const auto s = scheduler("600");
    clock.seconds += 100;
    EXPECT_EQ(s->scheduleRetry(), 0);
    // retry at +120 (100 + 120 = 220 from start), period still at 600
    EXPECT_EQ(dueTimes(*s, 500), (std::vector<time_t>{120, 500}));
}

TEST_F(SendReportScheduled, RetryAndPeriodDueTogetherGiveOneTrue)
{
    const auto s = scheduler("300");
    clock.seconds += 200;
    s->scheduleRetry();
    EXPECT_EQ(dueTimes(*s, 400), (std::vector<time_t>{100, 400}));
}

TEST_F(SendReportScheduled, PeriodZeroStopsSchedulesAndRetriesButNotForcedUploads)
{
    const auto s = scheduler("0");
    s->scheduleRetry();
    EXPECT_EQ(dueTimes(*s, 30000), std::vector<time_t>{});

    EXPECT_EQ(request(*s, forcedRequest("u-1")), "WAIT");
    EXPECT_TRUE(s->isDue());
    EXPECT_TRUE(s->isDue()); // the check never clears the request itself
    s->clearForced();
    EXPECT_FALSE(s->isDue());
}

TEST_F(SendReportScheduled, ForcedRequestIsAnsweredWaitUntilItsOutcomeIsStored)
{
    const auto s = scheduler("3600");
    EXPECT_EQ(request(*s, forcedRequest("u-1")), "WAIT");
    EXPECT_TRUE(s->isForced());
    EXPECT_EQ(s->getUuid(), "u-1");
    EXPECT_EQ(s->getCompressionType(), "zlib");
    EXPECT_TRUE(s->getRemoveEvents());
    EXPECT_EQ(request(*s, forcedRequest("u-1")), "WAIT"); // a repeated attempt

    s->clearForced();
    EXPECT_EQ(request(*s, forcedRequest("u-1")), "WAIT");
    EXPECT_FALSE(s->isForced()); // the repeat does not force a second report

    s->setStatus(0);
    EXPECT_EQ(request(*s, forcedRequest("u-1")), "SUCCESS");
    EXPECT_EQ(s->getUuid(), "");
    // The uuid was cleared with the answer: the same uuid again is a new request.
    EXPECT_EQ(request(*s, forcedRequest("u-1")), "WAIT");
    EXPECT_TRUE(s->isForced());
}

TEST_F(SendReportScheduled, FailedOutcomesAreAnsweredOnce)
{
    const auto s = scheduler("3600");
    for (const std::int32_t outcome : {2, 3, -1, Send_Report_Scheduled::kStatusUnknown}) {
        SCOPED_TRACE(outcome);
        const std::string uuid = "u-" + std::to_string(outcome);
        EXPECT_EQ(request(*s, forcedRequest(uuid)), "WAIT");
        s->clearForced();
        // -99 would read as "not known yet": a stored outcome must still fail
        s->setStatus(outcome);
        EXPECT_EQ(request(*s, forcedRequest(uuid)), "FAILED");
        EXPECT_EQ(s->getUuid(), "");
    }
}

TEST_F(SendReportScheduled, SecondRequestWaitsUntilTheOneHeldIsAnswered)
{
    const auto s = scheduler("3600");
    request(*s, forcedRequest("u-1"));
    s->clearForced(); // the main loop took up u-1 ...
    json second = forcedRequest("u-2");
    second["compressionType"] = "none";
    EXPECT_EQ(request(*s, second), "WAIT"); // ... when u-2 arrives: not taken
    EXPECT_FALSE(s->isForced());
    EXPECT_EQ(s->getUuid(), "u-1");
    s->setStatus(0);
    EXPECT_EQ(request(*s, second), "WAIT"); // u-1's outcome is not u-2's
    EXPECT_EQ(s->getCompressionType(), "zlib");

    EXPECT_EQ(request(*s, forcedRequest("u-1")), "SUCCESS");
    EXPECT_EQ(request(*s, second), "WAIT"); // now held, with its own settings
    EXPECT_TRUE(s->isForced());
    EXPECT_EQ(s->getUuid(), "u-2");
    EXPECT_EQ(s->getCompressionType(), "none");
    s->clearForced();
    s->setStatus(2);
    EXPECT_EQ(request(*s, second), "FAILED");
}

// Commands asking in turn, as the command worker puts each back after "WAIT",
// with a pass of the main loop after each round that makes the forced report
// and stores its outcome in that pass or the next: each request ends with its
// own answer within a few rounds, after one forced report of its own.
TEST_F(SendReportScheduled, RequestsAskedInTurnEachEndAfterOneForcedReport)
{
    struct Row {
        int requests;
        std::int32_t outcome; // of every forced report
        bool settledNextPass;
        const char* answer;
    };
    const Row rows[] = {
        {2, 0, false, "SUCCESS"}, {2, 2, false, "FAILED"}, {2, 0, true, "SUCCESS"},
        {3, 0, false, "SUCCESS"}, {3, 2, false, "FAILED"}, {3, 0, true, "SUCCESS"}, {3, 2, true, "FAILED"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.requests) + " requests, outcome " + std::to_string(row.outcome) +
                     (row.settledNextPass ? ", settled a pass later" : ""));
        const auto s = scheduler("3600");
        std::vector<std::string> uuids;
        for (int n = 1; n <= row.requests; ++n) {
            uuids.push_back("u-" + std::to_string(n));
        }
        std::map<std::string, std::string> answers;
        std::map<std::string, int> reports;
        bool unsettled = false; // a report made in the last pass awaits its outcome
        for (int round = 0; round < 4 * row.requests && answers.size() < uuids.size(); ++round) {
            for (const std::string& uuid : uuids) {
                if (answers.count(uuid) == 0) {
                    const std::string answer = request(*s, forcedRequest(uuid));
                    if (answer != "WAIT") {
                        answers[uuid] = answer;
                    }
                }
            }
            if (unsettled) {
                s->setStatus(row.outcome);
                unsettled = false;
            }
            if (s->isDue()) {
                ASSERT_TRUE(s->isForced());
                ++reports[s->getUuid()];
                s->clearForced();
                unsettled = row.settledNextPass;
                if (!unsettled) {
                    s->setStatus(row.outcome);
                }
            }
        }
        for (const std::string& uuid : uuids) {
            SCOPED_TRACE(uuid);
            EXPECT_EQ(answers[uuid], row.answer);
            EXPECT_EQ(reports[uuid], 1);
        }
    }
}

TEST_F(SendReportScheduled, RequestsThatCannotBeTakenFailWithoutTouchingTheOneHeld)
{
    const auto s = scheduler("3600");
    request(*s, forcedRequest("u-1"));

    json stringFlag = forcedRequest("u-2");
    stringFlag["removeEvents"] = "true";
    json missing = forcedRequest("u-2");
    missing.erase("triageValidation");
    json numericUuid = forcedRequest("u-2");
    numericUuid["uuid"] = 7;
    for (const json& bad : {stringFlag, missing, numericUuid, forcedRequest(""), json::array()}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(request(*s, bad), "FAILED");
    }
    Observer_Argument notJson;
    notJson.set(std::string("{}"));
    s->update(nullptr, &notJson);
    bool failed = false;
    EXPECT_EQ(notJson.getString(failed), "FAILED");
    EXPECT_TRUE(capture.contains("Failed to get json argument from connect interactor <getJson,"));
    s->update(nullptr, nullptr);

    EXPECT_EQ(s->getUuid(), "u-1");
    EXPECT_TRUE(s->getRemoveEvents());
    EXPECT_EQ(request(*s, forcedRequest("u-1")), "WAIT");
}
