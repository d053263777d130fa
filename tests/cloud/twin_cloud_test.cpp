#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <syslog.h>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/azure_cloud.h"
#include "cloud/twin_state.h"
#include "foundation/report_document.h"
#include "foundation/status_codes.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/cloud/twin_fixture.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const json& kMachine = kTwinMachine;

// Firmware jobs as the twin starts them: each call is recorded; the job
// "runs" (keeps the lock) until the test releases it. Shared, because the job
// thread may outlive a test's locals for a moment.
struct Job_Record {
    std::mutex mutex;
    std::condition_variable changed;
    struct Call {
        std::string jobId;
        std::string document;
        Observer_Iface* reporter;
        Handoff_Lock* lock;
    };
    std::vector<Call> calls;
    bool throws = false;

    bool waitForCalls(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return calls.size() >= count; });
    }
};

Fota_Job_Runner recordingRunner(const std::shared_ptr<Job_Record>& record)
{
    return [record](std::string jobId, std::string document, Observer_Iface* reporter, Handoff_Lock* lock) {
        bool throws = false;
        {
            std::lock_guard<std::mutex> guard(record->mutex);
            record->calls.push_back({jobId, document, reporter, lock});
            throws = record->throws;
        }
        record->changed.notify_all();
        if (throws) {
            throw std::runtime_error("job broke");
        }
    };
}

class Fixed_Validator : public Report_Validation_Iface {
public:
    int validate(const std::string&) override { return result; }
    int result = 0;
};

class Twin_Cloud_Test : public Cloud_Test {
protected:
    Twin_Cloud_Test()
    {
        web.setData("/parameters", kMachine);
        document.setGenerator(&generator);
        document.setValidator(&validator);
        restart();
    }

    // A new cloud object, connected: empty cache, one twin request pending.
    void restart()
    {
        cloud.reset();
        ASSERT_EQ(makeCloud().connect(0), 0);
        setUpWrites = parameterWrites().size();
    }

    // restart(), the connection's full twin showing version 6 applied, and a
    // runner that records the firmware jobs started.
    void restartAtVersionSix(std::shared_ptr<Job_Record>& jobs)
    {
        ASSERT_NO_FATAL_FAILURE(restart());
        ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE,
                                      R"({"desired":{"$version":6},"reported":{"desiredStatus":{"version":6}}})"));
        jobs = std::make_shared<Job_Record>();
        cloud->setFotaJobRunner(recordingRunner(jobs));
    }

    // Settings written since the cloud was set up: (path, value text); the
    // connection's own parameters, written as the hub accepts the device, left out.
    Parameter_Writes writes() const
    {
        const Parameter_Writes all = parameterWrites();
        Parameter_Writes settings;
        for (auto write = all.begin() + static_cast<std::ptrdiff_t>(setUpWrites); write != all.end(); ++write) {
            if (write->first != "/parameters/Telemetry/EndpointConnected" &&
                write->first != "/parameters/Telemetry/StageConnected") {
                settings.push_back(*write);
            }
        }
        return settings;
    }

    json lastReported() const
    {
        const auto reported = hub.reportedStates();
        return reported.empty() ? json() : json::parse(reported.back());
    }

    // The reported "desiredStatus" without its timestamp (null when absent).
    json lastDesiredStatus() const
    {
        json reported = lastReported();
        if (!reported.contains("desiredStatus")) {
            return nullptr;
        }
        json status = reported["desiredStatus"];
        EXPECT_TRUE(status.contains("message_timestamp")) << status;
        status.erase("message_timestamp");
        return status;
    }

    // The link drops and comes back; the client then asks for the full twin itself.
    void dropAndReturnLink()
    {
        ASSERT_TRUE(
            hub.setConnectionStatus(Hub_Connection_Status::UNAUTHENTICATED, Hub_Connection_Reason::NO_NETWORK));
        ASSERT_TRUE(
            hub.setConnectionStatus(Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK));
    }

    // The values written to one setting since the cloud was set up, in turn.
    std::vector<std::string> writesTo(const std::string& path) const
    {
        std::vector<std::string> values;
        for (const auto& write : writes()) {
            if (write.first == path) {
                values.push_back(write.second);
            }
        }
        return values;
    }

    // Answers the full twin asked for at connect with nothing to apply: until
    // it is processed, patches wait for it.
    void answerConnectionTwin()
    {
        ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE,
                                      R"({"desired":{"$version":0},"reported":{"desiredStatus":{"version":0}}})"));
    }

    std::size_t setUpWrites = 0;
    Fixed_Generator generator;
    Fixed_Validator validator;
    Report_Document document;
};

json twinStatus(int status, int detail, const std::string& extra = "")
{
    return json::parse(buildTwinStatus(status, detail, extra));
}

// The firmware answers as the desired status carries them (members sorted).
const std::string kAcceptedFota =
    R"({"message":"Fota job accepted for processing.","status":"FOTA_STATUS_ACCEPTED","statusCode":1})";
const std::string kLockedFota = R"({"message":"Fota job was rejected.. Fota already locked.",)"
                                R"("status":"FOTA_STATUS_REJECTED","statusCode":-2})";

} // namespace

TEST_F(Twin_Cloud_Test, TwinUpdateThatCannotBeAppliedIsReportedWithItsReason)
{
    struct Case {
        const char* name;
        Hub_Twin_Update_State state;
        std::string payload;
        int priority;
        std::string logged;
        json desiredStatus;
    };
    const Case cases[] = {
        {"empty payload", Hub_Twin_Update_State::PARTIAL, "", LOG_ERR, "Failed to get Twin data",
         twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_EMPTY_PAYLOAD, "Empty payload.")},
        {"full twin that is no object", Hub_Twin_Update_State::COMPLETE, "[1]", LOG_ERR, "Invalid twin json object",
         twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INVALID)},
        {"full twin that is not JSON", Hub_Twin_Update_State::COMPLETE, "{", LOG_ERR, "Invalid twin json object",
         twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INVALID)},
        {"full twin without reported object", Hub_Twin_Update_State::COMPLETE,
         R"({"desired":{"$version":3},"reported":5})", LOG_ERR, "Invalid twin json object",
         twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INVALID)},
        {"unknown state", static_cast<Hub_Twin_Update_State>(2), R"({"$version":3})", LOG_ERR, "Bad Twin state <2>",
         {{"status", {{"response", "Bad twin state. <2>"}}}}},
        {"patch that is not JSON", Hub_Twin_Update_State::PARTIAL, "{bad", LOG_ERR,
         "Desired document with no version.", twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_NO_VERSION)},
        {"patch without version", Hub_Twin_Update_State::PARTIAL, R"({"Telemetry":{"Period":5}})", LOG_ERR,
         "Desired document with no version.", twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_NO_VERSION)},
        {"version as text", Hub_Twin_Update_State::PARTIAL, R"({"$version":"3","Telemetry":{"Period":5}})", LOG_ERR,
         "Desired document with no version.", twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_NO_VERSION)},
        {"version beyond int", Hub_Twin_Update_State::PARTIAL, R"({"$version":3000000000,"Telemetry":{"Period":5}})",
         LOG_ERR, "Desired document with no version.", twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_NO_VERSION)},
        {"version far below int", Hub_Twin_Update_State::PARTIAL, R"({"$version":-1e300,"Telemetry":{"Period":5}})",
         LOG_ERR, "Desired document with no version.", twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_NO_VERSION)},
        {"full twin with desired version already reported", Hub_Twin_Update_State::COMPLETE,
         R"({"desired":{"$version":5,"Telemetry":{"Period":5}},"reported":{"desiredStatus":{"version":5}}})",
         LOG_INFO, "Desired document inferior version",
         twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INFERIOR_VERSION)},
        {"full twin with an older desired version", Hub_Twin_Update_State::COMPLETE,
         R"({"desired":{"$version":4.9,"Telemetry":{"Period":5}},"reported":{"desiredStatus":{"version":4}}})",
         LOG_INFO, "Desired document inferior version",
         twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INFERIOR_VERSION)},
        {"full twin without desired", Hub_Twin_Update_State::COMPLETE, R"({"reported":{"Telemetry":{"Period":60}}})",
         0, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        const std::size_t sent = hub.reportedStates().size();
        ASSERT_TRUE(hub.pushTwin(c.state, c.payload));

        ASSERT_EQ(hub.reportedStates().size(), sent + 1); // always answered
        EXPECT_EQ(lastDesiredStatus(), c.desiredStatus);
        json machine = lastReported();
        machine.erase("desiredStatus");
        EXPECT_EQ(machine, kMachine);
        if (!c.logged.empty()) {
            EXPECT_TRUE(capture.has(c.priority, c.logged));
        }
        EXPECT_TRUE(writes().empty());
    }
}

TEST_F(Twin_Cloud_Test, TwinUpdateWithANewerDesiredVersionIsAppliedAndReportedWithIt)
{
    struct Case {
        const char* name;
        Hub_Twin_Update_State state;
        std::string payload;
        int version;
    };
    const Case cases[] = {
        {"patch with version 0", Hub_Twin_Update_State::PARTIAL, R"({"$version":0,"Telemetry":{"Period":30}})", 0},
        {"fractional version", Hub_Twin_Update_State::COMPLETE,
         R"({"desired":{"$version":7.9,"Telemetry":{"Period":30}},"reported":{"desiredStatus":{"version":6}}})", 7},
        {"reported status without version", Hub_Twin_Update_State::COMPLETE,
         R"({"desired":{"$version":0,"Telemetry":{"Period":30}},"reported":{"desiredStatus":{"status":"x"}}})", 0},
        {"reported version beyond int", Hub_Twin_Update_State::COMPLETE,
         R"({"desired":{"$version":2,"Telemetry":{"Period":30}},"reported":{"desiredStatus":{"version":1e12}}})", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(); // nothing applied here yet: the twin's own versions decide
        if (c.state == Hub_Twin_Update_State::PARTIAL) {
            answerConnectionTwin();
        }
        const std::size_t before = writes().size();
        ASSERT_TRUE(hub.pushTwin(c.state, c.payload));

        const auto written = writes();
        ASSERT_EQ(written.size(), before + 1);
        EXPECT_EQ(written.back(), (std::pair<std::string, std::string>{"/parameters/Telemetry/Period", "30"}));
        const json status = lastDesiredStatus();
        EXPECT_EQ(status["version"], c.version);
        EXPECT_EQ(status["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
        EXPECT_EQ(status["fota"], nullptr);
    }
}

TEST_F(Twin_Cloud_Test, FullTwinAfterConnectRefreshesTheCacheAndAnswersOnlyWhenItApplies)
{
    generator.text = kMachine.dump();
    struct Case {
        const char* name;
        Hub_Twin_Update_State state;
        std::string payload;
        int priority;
        std::string logged;
        bool cacheRefreshed;
        bool applied;
    };
    const std::string reported = R"("reported":{"$version":4,"desiredStatus":{"version":5},)" +
                                 kMachine.dump().substr(1);
    const Case cases[] = {
        {"empty", Hub_Twin_Update_State::COMPLETE, "", LOG_INFO, "Twin empty.", false, false},
        {"not the full twin", Hub_Twin_Update_State::PARTIAL, R"({"$version":9})", LOG_ERR,
         "Expected to get full twin", false, false},
        {"no reported object", Hub_Twin_Update_State::COMPLETE, R"({"desired":{"$version":9}})", LOG_ERR,
         "Invalid server twin reported object.", false, false},
        {"no desired object", Hub_Twin_Update_State::COMPLETE, "{" + reported + "}", 0, "", true, false},
        {"desired without version", Hub_Twin_Update_State::COMPLETE, R"({"desired":{"x":1},)" + reported + "}",
         LOG_ERR, "Desired document with no version. Aborting.", false, false},
        {"desired version already reported", Hub_Twin_Update_State::COMPLETE,
         R"({"desired":{"$version":5,"Telemetry":{"Period":1}},)" + reported + "}", LOG_INFO,
         "Desired document inferior version", true, false},
        {"newer desired version", Hub_Twin_Update_State::COMPLETE,
         R"({"desired":{"$version":6,"Telemetry":{"Period":1}},)" + reported + "}", 0, "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_EQ(hub.pendingTwinGets(), 1);
        const std::size_t sent = hub.reportedStates().size();
        capture.clear();

        ASSERT_TRUE(hub.answerTwinGet(c.state, c.payload));
        EXPECT_EQ(hub.pendingTwinGets(), 0);
        if (!c.logged.empty()) {
            EXPECT_TRUE(capture.has(c.priority, c.logged));
        }
        if (c.applied) {
            ASSERT_EQ(hub.reportedStates().size(), sent + 1);
            EXPECT_EQ(lastDesiredStatus()["version"], 6);
            EXPECT_EQ(writes().back(), (std::pair<std::string, std::string>{"/parameters/Telemetry/Period", "1"}));
        } else {
            EXPECT_EQ(hub.reportedStates().size(), sent);
        }
        // The cache decides whether the shadow sync sends.
        capture.clear();
        cloud->syncReportedTwin(document);
        EXPECT_TRUE(capture.has(LOG_INFO, c.cacheRefreshed ? "Twin matches, skipping update"
                                                       : "Cloud doc cache empty, generating and updating cloud."));
    }
}

TEST_F(Twin_Cloud_Test, FirmwareObjectStartsOneJobAtATimeAndTheRestIsAppliedAllTheSame)
{
    auto jobs = std::make_shared<Job_Record>();
    cloud->setFotaJobRunner(recordingRunner(jobs));
    answerConnectionTwin();

    ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL,
                             R"({"$version":1,"fota":{"url":"https://x/p.zip"},"Telemetry":{"A":1}})"));
    ASSERT_TRUE(jobs->waitForCalls(1));
    {
        std::lock_guard<std::mutex> guard(jobs->mutex);
        EXPECT_EQ(jobs->calls[0].jobId, "72");
        EXPECT_EQ(jobs->calls[0].document, R"({"url":"https://x/p.zip"})");
        EXPECT_EQ(jobs->calls[0].reporter, static_cast<Observer_Iface*>(cloud.get()));
        EXPECT_EQ(jobs->calls[0].lock, &cloud->firmwareLock());
    }
    EXPECT_TRUE(cloud->firmwareLock().isLocked()); // the job holds it until it ends
    EXPECT_EQ(lastDesiredStatus()["fota"], kAcceptedFota);

    // While the job runs: refused, no second job, the settings still written.
    ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, R"({"$version":2,"fota":{"url":"u2"},"Telemetry":{"B":2}})"));
    EXPECT_EQ(lastDesiredStatus()["fota"], kLockedFota);
    EXPECT_EQ(lastDesiredStatus()["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
    EXPECT_EQ(writes(), (Parameter_Writes{{"/parameters/Telemetry/A", "1"}, {"/parameters/Telemetry/B", "2"}}));

    // The job's thread ends and releases the lock: the next one is taken.
    std::thread([&] { cloud->firmwareLock().unlock(); }).join();
    ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, R"({"$version":3,"fota":{"url":"u3"}})"));
    ASSERT_TRUE(jobs->waitForCalls(2));
    EXPECT_EQ(lastDesiredStatus()["fota"], kAcceptedFota);
    std::lock_guard<std::mutex> guard(jobs->mutex);
    EXPECT_EQ(jobs->calls.size(), 2u);
}

// A desired patch often comes again within a full twin fetched before the hub
// had the device's report of it, so the twin still shows the version before.
// The version applied here is not applied again: the settings are not written
// again and no firmware job starts again or is refused, whether that job still
// runs or has ended. Its report is not confirmed yet, so the status it had goes
// again, never an inferior-version status that would replace it.
TEST_F(Twin_Cloud_Test, FullTwinBehindTheVersionJustAppliedIsNotAppliedAgain)
{
    const std::string desired = R"({"$version":7,"fota":{"url":"u"},"Telemetry":{"Period":30}})";
    const std::string lagging = R"({"desired":)" + desired + R"(,"reported":{"desiredStatus":{"version":6}}})";
    struct Case {
        const char* name;
        bool jobEnds;
        bool byTwinGet; // the full twin asked for at the next connect, else one the hub pushes
    };
    const Case cases[] = {
        {"pushed while the job runs", false, false},
        {"pushed after the job ended", true, false},
        {"asked for, while the job runs", false, true},
        {"asked for, after the job ended", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        answerConnectionTwin();
        auto jobs = std::make_shared<Job_Record>();
        cloud->setFotaJobRunner(recordingRunner(jobs));
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, desired));
        ASSERT_TRUE(jobs->waitForCalls(1));
        const json applied = lastDesiredStatus();
        ASSERT_EQ(applied["version"], 7);
        ASSERT_EQ(applied["fota"], kAcceptedFota);
        if (c.jobEnds) {
            std::thread([&] { cloud->firmwareLock().unlock(); }).join();
        }
        const std::size_t sent = hub.reportedStates().size();
        capture.clear();

        if (c.byTwinGet) {
            ASSERT_EQ(cloud->connect(0), 0);
            ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, lagging));
        } else {
            ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::COMPLETE, lagging));
        }
        EXPECT_EQ(hub.reportedStates().size(), sent + 1);
        EXPECT_EQ(lastDesiredStatus(), applied);
        EXPECT_TRUE(capture.has(LOG_INFO, "Desired document inferior version"));
        EXPECT_EQ(writes(), (Parameter_Writes{{"/parameters/Telemetry/Period", "30"}}));
        EXPECT_EQ(cloud->firmwareLock().isLocked(), !c.jobEnds); // not taken by a second job
        std::lock_guard<std::mutex> guard(jobs->mutex);
        EXPECT_EQ(jobs->calls.size(), 1u);
    }
}

// Version 7 is applied once, whatever became of its report; the full twin that
// still shows version 6 makes the device report version 7's status again,
// unless the hub confirmed that report. The retry asks for nothing afterwards.
TEST_F(Twin_Cloud_Test, DesiredVersionAppliedHereIsReportedAgainUntilTheHubConfirmsIt)
{
    const std::string patch = R"({"$version":7,"fota":{"url":"u"},"Telemetry":{"Period":30}})";
    const std::string lagging = R"({"desired":)" + patch + R"(,"reported":{"desiredStatus":{"version":6}}})";
    const auto applyPatch = [&] { ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, patch)); };
    const auto answerLast = [&](int status) {
        ASSERT_TRUE(hub.answerReportedState(hub.reportedStates().size() - 1, status));
    };
    const auto pushLagging = [&] { ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::COMPLETE, lagging)); };
    struct Case {
        const char* name;
        std::function<void()> apply;   // applies version 7 and settles its report
        std::function<void()> lagging; // the full twin that shows version 6
        bool reportedAgain;
    };
    const Case cases[] = {
        {"report lost with the link, twin pushed on its return",
         [&] { applyPatch(); answerLast(kReportedStateNoAnswer); }, pushLagging, true},
        {"report lost with the client, twin asked for at the next connect",
         [&] { applyPatch(); ASSERT_EQ(cloud->connect(0), 0); },
         [&] { ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, lagging)); }, true},
        {"report failed by the hub", [&] { applyPatch(); answerLast(400); }, pushLagging, true},
        {"report refused by the client", [&] { hub.failNextReportedState(); applyPatch(); }, pushLagging, true},
        {"document that waited for the web service, report refused by the client",
         [&] {
             web.stopListening();
             applyPatch();
             web.listenAgain();
             hub.failNextReportedState();
             cloud->retryWaitingDesired();
             ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, lagging));
         },
         [&] {
             cloud->retryWaitingDesired();
             ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, lagging));
         },
         true},
        {"report confirmed by the hub", [&] { applyPatch(); answerLast(204); }, pushLagging, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Job_Record> jobs;
        ASSERT_NO_FATAL_FAILURE(restartAtVersionSix(jobs));
        const std::size_t before = hub.reportedStates().size();
        c.apply();
        ASSERT_TRUE(jobs->waitForCalls(1));
        const bool reportSeen = hub.reportedStates().size() > before;
        const json applied = lastDesiredStatus();
        const std::size_t sent = hub.reportedStates().size();

        c.lagging();
        EXPECT_EQ(writes(), (Parameter_Writes{{"/parameters/Telemetry/Period", "30"}}));
        {
            std::lock_guard<std::mutex> guard(jobs->mutex);
            EXPECT_EQ(jobs->calls.size(), 1u);
        }
        EXPECT_EQ(hub.reportedStates().size(), sent + (c.reportedAgain ? 1 : 0));
        if (c.reportedAgain && hub.reportedStates().size() > sent) {
            // The status version 7 had: its one job accepted, not refused as running.
            const json status = lastDesiredStatus();
            EXPECT_EQ(status["version"], 7);
            EXPECT_EQ(status["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
            EXPECT_EQ(status["fota"], kAcceptedFota);
            if (reportSeen) {
                EXPECT_EQ(status, applied);
            }
        }
        cloud->retryWaitingDesired();
        EXPECT_EQ(hub.pendingTwinGets(), 0);
    }
}

// When the device's identity is made anew on the same hub, the twin's desired
// versions start low again and its reported section is empty: what was
// applied here (version 57) no longer counts, and the twin's own versions
// decide, also for a document that waited for the web service meanwhile.
TEST_F(Twin_Cloud_Test, TwinWhoseVersionsStartedAgainIsJudgedByItsOwnVersions)
{
    const auto period = [](int version, int value) {
        return R"({"$version":)" + std::to_string(version) + R"(,"Telemetry":{"Period":)" + std::to_string(value) + "}}";
    };
    struct Case {
        const char* name;
        std::function<void()> deliver; // what the hub sends once its versions started again
        std::vector<std::string> periods;
        std::vector<int> reportedVersions; // of the desired statuses sent (-1: without a version)
    };
    const Case cases[] = {
        {"full twin at the next connect, then a patch",
         [&] {
             ASSERT_EQ(cloud->connect(0), 0);
             ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE,
                                           R"({"desired":)" + period(2, 31) + R"(,"reported":{}})"));
             ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, period(3, 32)));
         },
         {"30", "31", "32"}, {2, 3}},
        // Only the first full twin after a (re)connection shows a twin made anew.
        {"patch: inferior", [&] { ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, period(2, 31))); },
         {"30"}, {-1}},
        {"full twin asked for a document that waited for the web service, read after the link returned",
         [&] {
             web.stopListening();
             ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, period(58, 40)));
             web.listenAgain();
             cloud->retryWaitingDesired();
             ASSERT_NO_FATAL_FAILURE(dropAndReturnLink());
             ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE,
                                           R"({"desired":)" + period(1, 31) + R"(,"reported":{}})"));
         },
         {"30", "31"}, {1}},
        {"full twin behind its own reported version",
         [&] {
             ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::COMPLETE,
                                      R"({"desired":)" + period(2, 31) + R"(,"reported":{"desiredStatus":{"version":3}}})"));
         },
         {"30"}, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, R"({"desired":{"$version":56},"reported":{}})"));
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, period(57, 30)));
        ASSERT_TRUE(hub.answerReportedState(hub.reportedStates().size() - 1, 204));
        const std::size_t sent = hub.reportedStates().size();

        c.deliver();
        std::vector<std::string> periods;
        for (const auto& write : writes()) {
            if (write.first == "/parameters/Telemetry/Period") {
                periods.push_back(write.second);
            }
        }
        EXPECT_EQ(periods, c.periods);
        std::vector<int> versions;
        const auto reported = hub.reportedStates();
        for (std::size_t i = sent; i < reported.size(); ++i) {
            versions.push_back(json::parse(reported[i])["desiredStatus"].value("version", -1));
        }
        EXPECT_EQ(versions, c.reportedVersions);
        cloud->retryWaitingDesired(); // nothing waits
        EXPECT_EQ(hub.pendingTwinGets(), 0);
    }
}

// The version applied at one hub does not count at the other, whose twin has
// versions of its own: its full twin decides by its own version.
TEST_F(Twin_Cloud_Test, VersionAppliedAtOneHubDoesNotCountAtTheOther)
{
    answerConnectionTwin();
    ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, R"({"$version":7,"Telemetry":{"Period":30}})"));
    ASSERT_EQ(cloud->connect(1), 0);

    ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::COMPLETE,
                             R"({"desired":{"$version":7,"Telemetry":{"Period":31}},)"
                             R"("reported":{"desiredStatus":{"version":6}}})"));
    EXPECT_EQ(writes(), (Parameter_Writes{{"/parameters/Telemetry/Period", "30"}, {"/parameters/Telemetry/Period", "31"}}));
    EXPECT_EQ(lastDesiredStatus()["version"], 7);
    EXPECT_EQ(lastDesiredStatus()["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
}

// A desired document that finds the web service refusing connections is not
// applied (nothing written, no job, no status) and waits. Once the service
// answers again, seen by the main loop's retry or by a later patch, the full
// twin is asked for and applied: it carries the waiting document and the
// later patch alike.
TEST_F(Twin_Cloud_Test, DesiredDocumentThatFindsTheWebServiceDownIsAppliedOnceItAnswers)
{
    const std::string patch = R"({"$version":7,"fota":{"url":"u"},"Telemetry":{"Period":30}})";
    struct Case {
        const char* name;
        bool asFullTwin; // the waiting document came as the full twin asked for at connect
        bool laterPatch; // the service is seen answering by a later patch, else by the retry
    };
    const Case cases[] = {
        {"patch, retried", false, false},
        {"patch, then a later patch", false, true},
        {"full twin at connect, retried", true, false},
        {"full twin at connect, then a later patch", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        auto jobs = std::make_shared<Job_Record>();
        cloud->setFotaJobRunner(recordingRunner(jobs));
        const std::string reported = R"("reported":{"desiredStatus":{"version":6}})";
        if (!c.asFullTwin) {
            ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE,
                                          R"({"desired":{"$version":6},)" + reported + "}"));
        }
        const std::size_t sent = hub.reportedStates().size();
        web.stopListening();
        if (c.asFullTwin) {
            ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE,
                                          R"({"desired":)" + patch + "," + reported + "}"));
        } else {
            ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, patch));
        }
        EXPECT_EQ(hub.reportedStates().size(), sent);
        EXPECT_FALSE(cloud->firmwareLock().isLocked());
        cloud->retryWaitingDesired(); // still refused: nothing asked
        EXPECT_EQ(hub.pendingTwinGets(), 0);
        web.listenAgain();
        EXPECT_TRUE(writes().empty());

        std::string desired = patch;
        if (c.laterPatch) {
            ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, R"({"$version":8,"General":{"Model":"X2"}})"));
            EXPECT_TRUE(writes().empty()); // left to the full twin
            desired = R"({"$version":8,"fota":{"url":"u"},"Telemetry":{"Period":30},"General":{"Model":"X2"}})";
        } else {
            cloud->retryWaitingDesired();
        }
        cloud->retryWaitingDesired(); // asked once
        ASSERT_EQ(hub.pendingTwinGets(), 1);
        ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE,
                                      R"({"desired":)" + desired + "," + reported + "}"));

        Parameter_Writes expected{{"/parameters/Telemetry/Period", "30"}};
        if (c.laterPatch) {
            expected.insert(expected.begin(), {"/parameters/General/Model", "X2"});
        }
        EXPECT_EQ(writes(), expected);
        const json status = lastDesiredStatus();
        EXPECT_EQ(status["version"], c.laterPatch ? 8 : 7);
        EXPECT_EQ(status["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
        EXPECT_EQ(status["fota"], kAcceptedFota);
        ASSERT_TRUE(jobs->waitForCalls(1));
        // Nothing waits any more.
        cloud->retryWaitingDesired();
        EXPECT_EQ(hub.pendingTwinGets(), 0);
    }
}

TEST_F(Twin_Cloud_Test, FirmwareMemberThatIsNoObjectStartsNoJob)
{
    auto jobs = std::make_shared<Job_Record>();
    cloud->setFotaJobRunner(recordingRunner(jobs));
    answerConnectionTwin();
    int version = 1;
    for (const char* fota : {"null", "\"https://x/p.zip\"", "[1]"}) {
        SCOPED_TRACE(fota);
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL,
                                 "{\"$version\":" + std::to_string(version++) + ",\"fota\":" + fota + "}"));
        EXPECT_EQ(lastDesiredStatus()["fota"], nullptr);
        EXPECT_FALSE(cloud->firmwareLock().isLocked());
    }
    std::lock_guard<std::mutex> guard(jobs->mutex);
    EXPECT_TRUE(jobs->calls.empty());
}

TEST_F(Twin_Cloud_Test, FirmwareLockIsFreedWithoutARunnerOrWhenTheJobThrows)
{
    // No runner installed: accepted as the cloud expects, but nothing holds the lock.
    answerConnectionTwin();
    ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, R"({"$version":1,"fota":{"url":"u"}})"));
    EXPECT_EQ(lastDesiredStatus()["fota"], kAcceptedFota);
    EXPECT_FALSE(cloud->firmwareLock().isLocked());

    auto jobs = std::make_shared<Job_Record>();
    jobs->throws = true;
    cloud->setFotaJobRunner(recordingRunner(jobs));
    ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, R"({"$version":2,"fota":{"url":"u"}})"));
    ASSERT_TRUE(jobs->waitForCalls(1));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (cloud->firmwareLock().isLocked() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(cloud->firmwareLock().isLocked());
}

TEST_F(Twin_Cloud_Test, FirmwareStatusIsSentAsReportedStateAndCachedWhenAccepted)
{
    generator.text = kMachine.dump();
    Observer_Argument number;
    number.set(std::any(42));
    Observer_Argument empty;
    empty.set(std::any(std::string()));
    cloud->update(nullptr, nullptr);
    cloud->update(nullptr, &number);
    cloud->update(nullptr, &empty);
    EXPECT_TRUE(hub.reportedStates().empty());
    EXPECT_TRUE(capture.contains("Failed to get string argument twin observable <"));

    // Refused by the client: nothing cached, so the sync still sends.
    const std::string fotaStatus = R"({"Status":"FOTA_STATUS_IN_PROGRESS","StatusCode":3})";
    Observer_Argument status;
    status.set(std::any(fotaStatus));
    hub.failNextReportedState();
    cloud->update(nullptr, &status);
    EXPECT_TRUE(capture.has(LOG_INFO, "Parameter changes found, updating cloud."));
    cloud->syncReportedTwin(document);
    EXPECT_TRUE(capture.has(LOG_INFO, "Cloud doc cache empty, generating and updating cloud."));
    const std::size_t sent = hub.reportedStates().size();

    cloud->update(nullptr, &status);
    ASSERT_EQ(hub.reportedStates().size(), sent + 1);
    json expected = kMachine;
    expected["fotaStatus"] = json::parse(fotaStatus);
    EXPECT_EQ(lastReported(), expected);
    capture.clear();
    cloud->syncReportedTwin(document);
    EXPECT_TRUE(capture.has(LOG_INFO, "Twin matches, skipping update"));
    EXPECT_EQ(hub.reportedStates().size(), sent + 1);
}

TEST_F(Twin_Cloud_Test, ShadowSyncSendsFirstThenOnlyWhenTheMachineDiffers)
{
    generator.text = kMachine.dump();
    cloud->syncReportedTwin(document);
    EXPECT_TRUE(capture.has(LOG_INFO, "Cloud doc cache empty, generating and updating cloud."));
    ASSERT_EQ(hub.reportedStates(), std::vector<std::string>{kMachine.dump()});

    cloud->syncReportedTwin(document);
    EXPECT_TRUE(capture.has(LOG_INFO, "Twin matches, skipping update"));
    EXPECT_EQ(hub.reportedStates().size(), 1u);

    // The machine changed; a document that fails validation is sent all the same.
    json changed = kMachine;
    changed["Telemetry"]["Period"] = 30;
    web.setData("/parameters", changed);
    generator.text = changed.dump();
    validator.result = -1;
    cloud->syncReportedTwin(document);
    EXPECT_TRUE(capture.has(LOG_INFO, "Twin doesn't match, updating cloud."));
    EXPECT_TRUE(capture.has(LOG_ERR, "Device twin validation failed"));
    ASSERT_EQ(hub.reportedStates().size(), 2u);
    EXPECT_EQ(hub.reportedStates()[1], changed.dump());

    ASSERT_TRUE(hub.answerReportedState(1, 204));
    EXPECT_TRUE(capture.has(LOG_INFO, "Sent reported twin <204>"));
}

// The cache holds what the cloud may hold: a reported state that never left
// (no client between two connections, or refused) leaves the cache as it was,
// and one the hub failed or never answered empties it; either way the next
// sync sends the machine's state again. Both senders that cache are checked.
TEST_F(Twin_Cloud_Test, OnlyAReportedStateTheHubMayHoldIsCached)
{
    struct Case {
        const char* name;
        std::function<void()> beforeSend;
        std::function<void(std::size_t sent)> afterSend; // sent: the index of the send, if it went out
        const char* nextSync;                            // what the next sync logs
    };
    const Case cases[] = {
        {"applied by the hub", [] {}, [this](std::size_t sent) { ASSERT_TRUE(hub.answerReportedState(sent, 204)); },
         "Twin matches, skipping update"},
        {"waiting for the hub's answer", [] {}, [](std::size_t) {}, "Twin matches, skipping update"},
        {"refused by the client", [this] { hub.failNextReportedState(); }, [](std::size_t) {},
         "Twin doesn't match, updating cloud."},
        {"no client between two connections", [this] { cloud->disconnect(); },
         [this](std::size_t) { ASSERT_EQ(cloud->connect(1), 0); }, "Twin doesn't match, updating cloud."},
        {"failed by the hub", [] {}, [this](std::size_t sent) { ASSERT_TRUE(hub.answerReportedState(sent, 400)); },
         "Cloud doc cache empty, generating and updating cloud."},
        {"never answered", [] {},
         [this](std::size_t sent) { ASSERT_TRUE(hub.answerReportedState(sent, kReportedStateNoAnswer)); },
         "Cloud doc cache empty, generating and updating cloud."},
    };
    json changed = kMachine;
    changed["Telemetry"]["Period"] = 30;
    Observer_Argument fotaStatus;
    fotaStatus.set(std::any(std::string(R"({"Status":"FOTA_STATUS_IN_PROGRESS"})")));
    const std::pair<const char*, std::function<void()>> senders[] = {
        {"shadow sync", [&] { cloud->syncReportedTwin(document); }},
        {"firmware status", [&] { cloud->update(nullptr, &fotaStatus); }},
    };
    for (const auto& sender : senders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sender.first) + ": " + c.name);
            // The cloud holds the machine's state; then the machine changes.
            restart();
            web.setData("/parameters", kMachine);
            generator.text = kMachine.dump();
            cloud->syncReportedTwin(document);
            ASSERT_TRUE(hub.answerReportedState(hub.reportedStates().size() - 1, 204));
            web.setData("/parameters", changed);
            generator.text = changed.dump();

            c.beforeSend();
            const std::size_t before = hub.reportedStates().size();
            sender.second();
            c.afterSend(before);

            capture.clear();
            const std::size_t sent = hub.reportedStates().size();
            cloud->syncReportedTwin(document);
            EXPECT_TRUE(capture.has(LOG_INFO, c.nextSync));
            const bool resent = std::string(c.nextSync) != "Twin matches, skipping update";
            ASSERT_EQ(hub.reportedStates().size(), sent + (resent ? 1 : 0));
            if (resent) {
                EXPECT_EQ(lastReported(), changed);
            }
        }
    }
}

TEST_F(Twin_Cloud_Test, TwinCallsAfterDisconnectSendNothingAndDoNotFail)
{
    generator.text = kMachine.dump();
    cloud->disconnect();
    Observer_Argument status;
    status.set(std::any(std::string(R"({"Status":"x"})")));
    cloud->update(nullptr, &status);
    cloud->syncReportedTwin(document);
    EXPECT_TRUE(hub.reportedStates().empty());
}

TEST_F(Twin_Cloud_Test, CachedTwinIsSharedBetweenHubJobAndMainThreads)
{
    generator.text = kMachine.dump();
    Observer_Argument status;
    status.set(std::any(std::string(R"({"Status":"x"})")));
    std::thread hubThread([&] {
        for (int i = 0; i < 20; ++i) {
            hub.pushTwin(Hub_Twin_Update_State::COMPLETE, R"({"reported":{"Telemetry":{"Period":)" +
                                                              std::to_string(i) + "}}}");
        }
    });
    std::thread jobThread([&] {
        for (int i = 0; i < 20; ++i) {
            cloud->update(nullptr, &status);
        }
    });
    for (int i = 0; i < 20; ++i) {
        cloud->syncReportedTwin(document);
    }
    hubThread.join();
    jobThread.join();
    EXPECT_GE(hub.reportedStates().size(), 40u);
}

TEST_F(Cloud_Test, ConnectRegistersTheTwinCallbackAndAsksForTheTwinOnce)
{
    ASSERT_EQ(makeCloud().connect(0), 0);
    EXPECT_EQ(hub.registrations(), (std::vector<std::string>{"status", "method", "message", "twin", "twinGet"}));
    EXPECT_EQ(hub.twinGetRequests(), 1);

    const std::pair<int, const char*> failures[] = {{4, "Failed to register twin update callback."},
                                                    {5, "Failed to register twin get callback."}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.second);
        Fake_Hub hubs;
        hubs.failRegistration(failure.first);
        Cloud_Dependencies deps = dependencies();
        deps.hubs = &hubs;
        Azure_Cloud object(&state, deps);
        EXPECT_EQ(object.connect(0), -1);
        EXPECT_TRUE(capture.has(LOG_ERR, failure.second));
        EXPECT_EQ(hubs.liveClients(), 0);
    }
}

// After connecting, a patch can come before the full twin asked for: it waits
// for that twin, which carries it and the versions made while the device was
// away. A twin read before the patch is older than it: asked for again, never
// applied over the patch.
TEST_F(Twin_Cloud_Test, PatchBeforeTheConnectionsFullTwinWaitsForIt)
{
    const std::string patch = R"({"$version":7,"General":{"Model":"X2"}})";
    const auto twin = [](int version, const std::string& settings) {
        return R"({"desired":{"$version":)" + std::to_string(version) + "," + settings +
               R"(},"reported":{"desiredStatus":{"version":5}}})";
    };
    const std::string current = twin(7, R"("General":{"Model":"X2"},"Telemetry":{"Period":15})");
    struct Case {
        const char* name;
        std::vector<std::string> answers; // to the twin requests, in turn
        int version;                      // of the status reported
    };
    const Case cases[] = {
        {"twin of the patch's version", {current}, 7},
        {"twin of a later version", {twin(8, R"("General":{"Model":"X2"},"Telemetry":{"Period":15})")}, 8},
        {"twin read before the patch, then the current one", {twin(6, R"("Telemetry":{"Period":60})"), current}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        capture.clear();
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, patch));
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(lastDesiredStatus(), nullptr);
        const std::size_t sent = hub.reportedStates().size();

        for (const std::string& answer : c.answers) {
            ASSERT_EQ(hub.pendingTwinGets(), 1);
            ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, answer));
        }
        EXPECT_EQ(hub.pendingTwinGets(), 0);
        EXPECT_EQ(writes(), (Parameter_Writes{{"/parameters/General/Model", "X2"}, {"/parameters/Telemetry/Period", "15"}}));
        ASSERT_EQ(hub.reportedStates().size(), sent + 1);
        EXPECT_EQ(lastDesiredStatus()["version"], c.version);
        EXPECT_EQ(lastDesiredStatus()["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
        EXPECT_FALSE(capture.contains("the twin's versions started again"));
        cloud->retryWaitingDesired(); // nothing waits any more
        EXPECT_EQ(hub.pendingTwinGets(), 0);
    }
}

// A write that the web service leaves unanswered (the connection cut) does
// not count as applied: the document waits and is applied in full once the
// service answers. A value the service answers with an error is the machine's
// refusal: reported as a failed write and not tried again.
TEST_F(Twin_Cloud_Test, DesiredWriteCutByTheWebServiceWaitsButOneItRefusesIsReported)
{
    const std::string patch = R"({"$version":7,"fota":{"url":"u"},"Telemetry":{"Period":30}})";
    const std::string lagging = R"({"desired":)" + patch + R"(,"reported":{"desiredStatus":{"version":6}}})";
    const std::string path = "/parameters/Telemetry/Period/update";
    struct Case {
        const char* name;
        bool cut; // else refused with an "error" member
    };
    const Case cases[] = {{"write cut", true}, {"write refused", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Job_Record> jobs;
        ASSERT_NO_FATAL_FAILURE(restartAtVersionSix(jobs));
        if (c.cut) {
            web.failRequestsTo(path);
        } else {
            web.replyWithErrorTo(path, "value out of range");
        }
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, patch));
        ASSERT_TRUE(jobs->waitForCalls(1));
        web.replyNormally();

        cloud->retryWaitingDesired();
        if (!c.cut) {
            EXPECT_EQ(hub.pendingTwinGets(), 0);
            const json status = lastDesiredStatus();
            EXPECT_EQ(status["version"], 7);
            EXPECT_EQ(status["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_FAIL);
            EXPECT_EQ(writes().size(), 1u);
            continue;
        }
        EXPECT_EQ(lastDesiredStatus(), nullptr); // no status for a document that waits
        ASSERT_EQ(hub.pendingTwinGets(), 1);
        ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, lagging));
        EXPECT_EQ(writes(), (Parameter_Writes{{"/parameters/Telemetry/Period", "30"}, {"/parameters/Telemetry/Period", "30"}}));
        const json status = lastDesiredStatus();
        EXPECT_EQ(status["version"], 7);
        EXPECT_EQ(status["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
        EXPECT_EQ(status["fota"], kAcceptedFota); // the job started once, as first answered
        EXPECT_EQ(cloud->firmwareLock().isLocked(), true);
        std::lock_guard<std::mutex> guard(jobs->mutex);
        EXPECT_EQ(jobs->calls.size(), 1u);
    }
}

namespace {

// A desired document setting Period, with an optional "fota" object.
std::string periodDocument(int version, int period, const std::string& fota = "")
{
    return R"({"$version":)" + std::to_string(version) + (fota.empty() ? "" : R"(,"fota":)" + fota) +
           R"(,"Telemetry":{"Period":)" + std::to_string(period) + "}}";
}

// A full twin with that desired document, version 6 reported.
std::string fullTwinOf(const std::string& desired)
{
    return R"({"desired":)" + desired + R"(,"reported":{"desiredStatus":{"version":6}}})";
}

} // namespace

// A full twin read before a patch never rolls it back, whichever request it
// answers and whether or not another full twin was processed since; the
// connection's own request counts as out until it is answered.
TEST_F(Twin_Cloud_Test, FullTwinReadBeforeANewerPatchIsNotAppliedOverIt)
{
    struct Case {
        const char* name;
        std::function<void()> firstTwin; // up to the twin that applies version 7
    };
    const Case cases[] = {
        {"patch before the connection's twin, the retry meanwhile",
         [&] {
             restart();
             ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, periodDocument(7, 30)));
             cloud->retryWaitingDesired(); // the connection's request is still out
             ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, fullTwinOf(periodDocument(7, 30))));
         }},
        {"waiting document's request crossing a link drop",
         [&] {
             std::shared_ptr<Job_Record> jobs;
             ASSERT_NO_FATAL_FAILURE(restartAtVersionSix(jobs));
             web.stopListening();
             ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, periodDocument(7, 30)));
             web.listenAgain();
             cloud->retryWaitingDesired();
             ASSERT_EQ(hub.pendingTwinGets(), 1);
             ASSERT_NO_FATAL_FAILURE(dropAndReturnLink());
             cloud->retryWaitingDesired(); // that request is still out
             // The client's own full twin after the return.
             ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::COMPLETE, fullTwinOf(periodDocument(7, 30))));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.firstTwin();
        ASSERT_EQ(writesTo("/parameters/Telemetry/Period"), std::vector<std::string>{"30"});
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, periodDocument(8, 40)));
        ASSERT_EQ(lastDesiredStatus()["version"], 8);
        const std::size_t sent = hub.reportedStates().size();
        capture.clear();

        // Any answer still to come was read before version 8.
        EXPECT_LE(hub.pendingTwinGets(), 1);
        while (hub.pendingTwinGets() > 0) {
            ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, fullTwinOf(periodDocument(7, 30))));
        }
        EXPECT_EQ(writesTo("/parameters/Telemetry/Period"), (std::vector<std::string>{"30", "40"}));
        EXPECT_EQ(hub.reportedStates().size(), sent);
        EXPECT_FALSE(capture.contains("the twin's versions started again"));
        cloud->retryWaitingDesired(); // nothing waits
        EXPECT_EQ(hub.pendingTwinGets(), 0);
    }
}

// A patch at or below what was applied or waits here (a late or re-delivered
// message) is an inferior version: it never restarts the versions, and a
// version waiting for the web service keeps waiting until the twin brings it.
TEST_F(Twin_Cloud_Test, LowerPatchOnASettledConnectionIsAnInferiorVersion)
{
    const json inferior = twinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INFERIOR_VERSION);
    struct Case {
        const char* name;
        bool serviceDown; // while version 8 comes
    };
    const Case cases[] = {{"version 8 applied", false}, {"version 8 waiting for the web service", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Job_Record> jobs;
        ASSERT_NO_FATAL_FAILURE(restartAtVersionSix(jobs));
        if (c.serviceDown) {
            web.stopListening();
        }
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, periodDocument(8, 40)));
        web.listenAgain();
        capture.clear();

        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, periodDocument(7, 30)));
        EXPECT_EQ(lastDesiredStatus(), inferior);
        EXPECT_TRUE(capture.has(LOG_INFO, "Desired document inferior version"));
        EXPECT_FALSE(capture.contains("the twin's versions started again"));
        cloud->retryWaitingDesired();
        if (c.serviceDown) {
            ASSERT_EQ(hub.pendingTwinGets(), 1);
            ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, fullTwinOf(periodDocument(8, 40))));
            EXPECT_EQ(lastDesiredStatus()["version"], 8);
            EXPECT_EQ(lastDesiredStatus()["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
        }
        EXPECT_EQ(writesTo("/parameters/Telemetry/Period"), std::vector<std::string>{"40"});
        cloud->retryWaitingDesired();
        EXPECT_EQ(hub.pendingTwinGets(), 0);
    }
}

// A firmware job started for a document whose writes were cut counts only for
// that document at that hub. Another hub's twin of the same version, with
// another package, starts its own job: refused while the first one runs.
TEST_F(Twin_Cloud_Test, FirmwareJobOfACutDocumentIsReusedOnlyByThatDocumentAtThatHub)
{
    const std::string path = "/parameters/Telemetry/Period/update";
    struct Case {
        const char* name;
        bool firstJobEnds;
        std::string fota; // the answer in the status at the second hub
    };
    const Case cases[] = {{"first job running", false, kLockedFota}, {"first job ended", true, kAcceptedFota}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Job_Record> jobs;
        ASSERT_NO_FATAL_FAILURE(restartAtVersionSix(jobs));
        web.failRequestsTo(path);
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, periodDocument(7, 30, R"({"url":"a"})")));
        ASSERT_TRUE(jobs->waitForCalls(1));
        web.replyNormally();
        EXPECT_EQ(lastDesiredStatus(), nullptr); // waits
        if (c.firstJobEnds) {
            std::thread([&] { cloud->firmwareLock().unlock(); }).join();
        }

        ASSERT_EQ(cloud->connect(1), 0);
        ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE,
                                      fullTwinOf(periodDocument(7, 31, R"({"url":"b"})"))));
        const json status = lastDesiredStatus();
        EXPECT_EQ(status["version"], 7);
        EXPECT_EQ(status["fota"], c.fota);
        EXPECT_EQ(writesTo("/parameters/Telemetry/Period"), (std::vector<std::string>{"30", "31"}));
        const std::size_t started = c.firstJobEnds ? 2u : 1u;
        ASSERT_TRUE(jobs->waitForCalls(started));
        std::lock_guard<std::mutex> guard(jobs->mutex);
        ASSERT_EQ(jobs->calls.size(), started);
        EXPECT_EQ(jobs->calls.back().document, c.firstJobEnds ? R"({"url":"b"})" : R"({"url":"a"})");
    }
}

// The full twin asked for a waiting document, without a desired section or
// without its version: asking again would bring the same, so the wait ends.
TEST_F(Twin_Cloud_Test, FullTwinWithNothingToApplyEndsTheWaitOfTheDocumentItWasAskedFor)
{
    struct Case {
        const char* name;
        std::string twin;
        bool pushed; // by the client after the link returned, else the retry's answer
    };
    const Case cases[] = {
        {"no desired section", R"({"reported":{"desiredStatus":{"version":6}}})", false},
        {"no version", R"({"desired":{"Telemetry":{"Period":30}},"reported":{}})", false},
        {"no version, the client's own twin", R"({"desired":{"Telemetry":{"Period":30}},"reported":{}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Job_Record> jobs;
        ASSERT_NO_FATAL_FAILURE(restartAtVersionSix(jobs));
        web.stopListening();
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, periodDocument(7, 30)));
        web.listenAgain();
        capture.clear();
        if (c.pushed) {
            ASSERT_NO_FATAL_FAILURE(dropAndReturnLink());
            ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::COMPLETE, c.twin));
        } else {
            cloud->retryWaitingDesired();
            ASSERT_EQ(hub.pendingTwinGets(), 1);
            ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, c.twin));
        }
        EXPECT_TRUE(capture.has(LOG_WARNING,
                                "Full twin without a desired version, desired version 7 no longer waits for it."));
        cloud->retryWaitingDesired();
        EXPECT_EQ(hub.pendingTwinGets(), 0);
        EXPECT_TRUE(writes().empty());
    }
}

// A write answered 5xx without an "error" member (a service restarting behind
// a front) is no answer: the document waits and is applied when the service
// answers. With an "error" member it is the machine's refusal, reported.
TEST_F(Twin_Cloud_Test, DesiredWriteAnsweredWithAServerErrorWaitsUnlessTheServiceRefusedIt)
{
    const std::string path = "/parameters/Telemetry/Period/update";
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool waits;
    };
    const Case cases[] = {
        {"502 page", 502, "<html><body><h1>502 Bad Gateway</h1></body></html>", true},
        {"503 with an error member", 503, R"({"error":"starting"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Job_Record> jobs;
        ASSERT_NO_FATAL_FAILURE(restartAtVersionSix(jobs));
        web.replyWithStatusTo(path, c.status, c.body);
        ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, periodDocument(7, 30)));
        web.replyNormally();
        cloud->retryWaitingDesired();
        if (!c.waits) {
            EXPECT_EQ(hub.pendingTwinGets(), 0);
            EXPECT_EQ(lastDesiredStatus()["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_FAIL);
            EXPECT_EQ(writes().size(), 1u);
            continue;
        }
        EXPECT_EQ(lastDesiredStatus(), nullptr);
        ASSERT_EQ(hub.pendingTwinGets(), 1);
        ASSERT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, fullTwinOf(periodDocument(7, 30))));
        EXPECT_EQ(writesTo("/parameters/Telemetry/Period"), (std::vector<std::string>{"30", "30"}));
        EXPECT_EQ(lastDesiredStatus()["version"], 7);
        EXPECT_EQ(lastDesiredStatus()["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
    }
}
