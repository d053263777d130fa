#include <gtest/gtest.h>

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <syslog.h>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/report_document.h"
#include "hub/mqtt_hub_client_factory.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/cloud/twin_fixture.h"
#include "tests/support/broker_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/hub_harness.h"
#include "tests/support/plain_hub_settings.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDeviceId = "dev-1"; // the fixture's configuration

const json& kMachine = kTwinMachine;

// A real broker sits between the cloud and the hub: allow it time under load.
constexpr std::chrono::milliseconds kBrokerWait = 10s;

// Drops the device's link while the broker and the hub stay up: a client that
// takes the device's id makes the broker close the device's connection and
// forget its session.
void dropDeviceLink(int port)
{
    bool answered = false;
    mosquitto* kicker = mosquitto_new(kDeviceId, true, &answered);
    ASSERT_NE(kicker, nullptr);
    mosquitto_connect_callback_set(kicker, [](mosquitto*, void* flag, int) { *static_cast<bool*>(flag) = true; });
    ASSERT_EQ(mosquitto_connect(kicker, "127.0.0.1", port, 60), MOSQ_ERR_SUCCESS);
    // The broker answers the connection once it has closed the device's.
    for (int i = 0; i < 250 && !answered; ++i) {
        mosquitto_loop(kicker, 20, 1);
    }
    EXPECT_TRUE(answered);
    mosquitto_disconnect(kicker);
    mosquitto_destroy(kicker);
}

// The cloud object over the real MQTT client, a broker and the hub harness.
class Twin_Broker_Test : public Cloud_Test {
protected:
    Twin_Broker_Test()
    {
        web.setData("/parameters", kMachine);
        // Reconnects late enough for the test to act while the device is away.
        factory = std::make_unique<Mqtt_Hub_Client_Factory>(plainHubSettings(broker.port(), 300ms, 400ms));
        document.setGenerator(&generator);
    }

    void connect(Fota_Job_Runner runner = nullptr)
    {
        Cloud_Dependencies deps = dependencies();
        deps.hubs = factory.get();
        deps.statusResendFirst = 200ms;
        cloud = std::make_unique<Azure_Cloud>(&state, deps);
        cloud->setFotaJobRunner(std::move(runner));
        ASSERT_EQ(cloud->connect(0), 0);
    }

    // Values written to "/parameters/Telemetry/Period".
    std::vector<std::string> writes() const
    {
        std::vector<std::string> writes;
        for (const auto& write : parameterWrites()) {
            if (write.first == "/parameters/Telemetry/Period") {
                writes.push_back(write.second);
            }
        }
        return writes;
    }

    json reportedDesiredStatus() const { return harness.twin()["reported"].value("desiredStatus", json()); }

    // Connected to a twin whose desired version 2 is reported, a patch setting
    // the period to 15 comes while the web service is down, and waits; the
    // service is up again on return. version: the patch's.
    void sendPatchThatWaitsForTheWebService(int& version)
    {
        harness.setTwin(
            {{"desired", {{"$version", 2}}}, {"reported", {{"$version", 1}, {"desiredStatus", {{"version", 2}}}}}});
        connect();
        ASSERT_TRUE(
            eventually([&] { return capture.has(LOG_INFO, "Desired document inferior version"); }, kBrokerWait));
        web.stopListening();
        version = harness.sendDesiredPatch({{"Telemetry", {{"Period", 15}}}});
        ASSERT_TRUE(eventually(
            [&] { return capture.has(LOG_ERR, "Web service not answering, desired document waits until it does."); },
            kBrokerWait));
        web.listenAgain();
    }

    Broker_Runner broker;
    Hub_Harness harness{broker.port(), "dev-1"};
    std::unique_ptr<Mqtt_Hub_Client_Factory> factory;
    Fixed_Generator generator;
    Report_Document document;
};

} // namespace

TEST_F(Twin_Broker_Test, DesiredPatchBecomesAParameterWriteAndAReportedStatusWithItsVersion)
{
    harness.setTwin({{"desired", {{"$version", 1}}}, {"reported", {{"$version", 1}}}});
    connect();
    // The twin asked for at connect is applied: nothing to write, its version reported.
    ASSERT_TRUE(harness.waitForReported(1, 10s));
    EXPECT_EQ(reportedDesiredStatus()["version"], 1);

    const int version = harness.sendDesiredPatch({{"Telemetry", {{"Period", 30}}}});
    ASSERT_TRUE(harness.waitForReported(2, 10s));
    EXPECT_EQ(writes(), std::vector<std::string>{"30"});
    const json status = reportedDesiredStatus();
    EXPECT_EQ(status["version"], version);
    EXPECT_EQ(status["StatusDetailCode"], 12);
    EXPECT_EQ(json::parse(status["response_tree"].get<std::string>())["Telemetry"]["Period"]["StatusDetailCode"], 2);
    EXPECT_EQ(harness.twin()["reported"]["General"], kMachine["General"]);
    EXPECT_TRUE(eventually([&] { return capture.has(LOG_INFO, "Sent reported twin <204>"); }, kBrokerWait));
}

TEST_F(Twin_Broker_Test, LinkDropAndReturnNeitherReappliesTheReportedVersionNorStartsASecondJob)
{
    auto jobs = std::make_shared<std::vector<std::string>>();
    auto jobsMutex = std::make_shared<std::mutex>();
    harness.setTwin({{"desired", {{"$version", 3}, {"fota", {{"url", "u"}}}, {"Telemetry", {{"Period", 30}}}}},
                     {"reported", {{"$version", 1}}}});
    connect([jobs, jobsMutex](std::string, std::string document, Observer_Iface*, Handoff_Lock* lock) {
        std::lock_guard<std::mutex> guard(*jobsMutex);
        jobs->push_back(document);
        lock->unlock(); // the job ends at once
    });
    ASSERT_TRUE(harness.waitForReported(1, 10s));
    ASSERT_EQ(reportedDesiredStatus()["version"], 3);
    EXPECT_EQ(writes(), std::vector<std::string>{"30"});

    dropDeviceLink(broker.port());
    // Back with the whole twin: the version was reported, so it is not applied again.
    ASSERT_TRUE(harness.waitForReported(2, 10s));
    EXPECT_EQ(reportedDesiredStatus()["StatusDetailCode"], 6); // inferior version
    EXPECT_EQ(reportedDesiredStatus()["version"], 3);          // kept by the hub's merge
    EXPECT_EQ(writes(), std::vector<std::string>{"30"});
    std::lock_guard<std::mutex> guard(*jobsMutex);
    EXPECT_EQ(jobs->size(), 1u);
}

TEST_F(Twin_Broker_Test, DesiredPatchPublishedWhileTheLinkWasDownIsAppliedWhenItReturns)
{
    harness.setTwin({{"desired", {{"$version", 2}}}, {"reported", {{"$version", 1}, {"desiredStatus", {{"version", 2}}}}}});
    connect();
    ASSERT_TRUE(harness.waitForTwinGets(1, 10s));

    dropDeviceLink(broker.port());
    // The first attempt after a drop goes at once, so the patch can reach the
    // device as a patch, within the full twin it fetches on its return, or
    // both, the twin perhaps fetched before the hub had the patch's report:
    // it is applied once all the same.
    const int version = harness.sendDesiredPatch({{"Telemetry", {{"Period", 15}}}});
    ASSERT_TRUE(eventually([&] { return !writes().empty(); }, kBrokerWait));
    ASSERT_TRUE(eventually([&] { return reportedDesiredStatus().value("version", -1) == version; }, kBrokerWait));
    ASSERT_TRUE(eventually(
        [&] { return capture.contains("Device Twin Update received (state=DEVICE_TWIN_UPDATE_COMPLETE"); },
        kBrokerWait));
    EXPECT_EQ(writes(), std::vector<std::string>{"15"});
    EXPECT_EQ(reportedDesiredStatus()["version"], version);
}

TEST_F(Twin_Broker_Test, DesiredPatchThatFindsTheWebServiceDownIsAppliedOnceItAnswersAgain)
{
    int version = 0;
    ASSERT_NO_FATAL_FAILURE(sendPatchThatWaitsForTheWebService(version));
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(harness.reportedDocuments().empty());

    // The main loop's retry finds the service answering: the full twin carries the patch.
    cloud->retryWaitingDesired();
    ASSERT_TRUE(harness.waitForTwinGets(2, 10s));
    ASSERT_TRUE(eventually([&] { return reportedDesiredStatus().value("version", -1) == version; }, kBrokerWait));
    EXPECT_EQ(writes(), std::vector<std::string>{"15"});
    EXPECT_EQ(reportedDesiredStatus()["StatusDetailCode"], 12);
}

// The desired status goes to the hub, but the link drops before its answer
// comes: the client answers it "no answer". The full twin fetched on the
// link's return still shows the version before, so the device reports the
// applied version's status again, without writing the settings again.
TEST_F(Twin_Broker_Test, DesiredStatusLostWithTheLinkIsReportedAgainFromTheFullTwinOnItsReturn)
{
    harness.setTwin({{"desired", {{"$version", 6}}}, {"reported", {{"$version", 1}, {"desiredStatus", {{"version", 6}}}}}});
    connect();
    ASSERT_TRUE(eventually([&] { return capture.has(LOG_INFO, "Desired document inferior version"); }, kBrokerWait));

    harness.holdReported(true);
    const int version = harness.sendDesiredPatch({{"Telemetry", {{"Period", 30}}}});
    ASSERT_TRUE(harness.waitForReported(1, kBrokerWait));
    const json sent = json::parse(harness.reportedDocuments()[0])["desiredStatus"];
    ASSERT_EQ(sent["version"], version);
    dropDeviceLink(broker.port());
    harness.holdReported(false);
    ASSERT_TRUE(eventually([&] { return capture.has(LOG_INFO, "Sent reported twin <408>"); }, kBrokerWait));

    ASSERT_TRUE(eventually([&] { return reportedDesiredStatus().value("version", -1) == version; }, kBrokerWait));
    json status = reportedDesiredStatus();
    EXPECT_EQ(status["StatusDetailCode"], 12); // all items written
    EXPECT_EQ(status["response_tree"], sent["response_tree"]);
    EXPECT_EQ(writes(), std::vector<std::string>{"30"});
    EXPECT_EQ(harness.reportedDocuments().size(), 2u);
}

// The full twin asked for on the waiting document's behalf is refused by the
// hub: the next retry asks again, and the document is applied.
TEST_F(Twin_Broker_Test, RefusedTwinRequestForAWaitingDocumentIsAskedAgainAtTheNextRetry)
{
    int version = 0;
    ASSERT_NO_FATAL_FAILURE(sendPatchThatWaitsForTheWebService(version));

    harness.failTwinGets({404});
    cloud->retryWaitingDesired();
    ASSERT_TRUE(harness.waitForTwinGets(2, kBrokerWait));
    ASSERT_TRUE(eventually([&] { return capture.has(LOG_INFO, "Twin empty."); }, kBrokerWait));
    EXPECT_TRUE(writes().empty());

    cloud->retryWaitingDesired();
    ASSERT_TRUE(harness.waitForTwinGets(3, kBrokerWait));
    ASSERT_TRUE(eventually([&] { return reportedDesiredStatus().value("version", -1) == version; }, kBrokerWait));
    EXPECT_EQ(writes(), std::vector<std::string>{"15"});
}

// The hub throttles the device: the status of the version applied is answered
// 429. With the link up, the main loop's retries send it again after growing
// waits until the hub takes it; the settings are not written again.
TEST_F(Twin_Broker_Test, DesiredStatusTheHubRefusesForNowIsSentAgainUntilItTakesIt)
{
    harness.setTwin({{"desired", {{"$version", 6}}}, {"reported", {{"$version", 1}, {"desiredStatus", {{"version", 6}}}}}});
    connect();
    ASSERT_TRUE(eventually([&] { return capture.has(LOG_INFO, "Desired document inferior version"); }, kBrokerWait));

    harness.setReportedStatus(429);
    const int version = harness.sendDesiredPatch({{"Telemetry", {{"Period", 30}}}});
    // The warning follows the answer's own line.
    ASSERT_TRUE(eventually(
        [&] { return capture.has(LOG_WARNING, "Desired status answered <429>, sending it again later."); },
        kBrokerWait));
    EXPECT_TRUE(capture.has(LOG_INFO, "Sent reported twin <429>"));
    cloud->resendUnconfirmedStatuses(); // its wait is not over: nothing sent
    EXPECT_EQ(harness.reportedDocuments().size(), 1u);
    EXPECT_EQ(reportedDesiredStatus()["version"], 6);

    harness.setReportedStatus(204);
    ASSERT_TRUE(eventually(
        [&] {
            cloud->resendUnconfirmedStatuses();
            return reportedDesiredStatus().value("version", -1) == version;
        },
        kBrokerWait));
    // The hub holds the status before its answer reaches the device.
    ASSERT_TRUE(eventually([&] { return capture.has(LOG_INFO, "Sent reported twin <204>"); }, kBrokerWait));
    EXPECT_EQ(reportedDesiredStatus()["StatusDetailCode"], 12);
    EXPECT_EQ(writes(), std::vector<std::string>{"30"});
    // Confirmed: nothing goes again.
    const std::size_t sent = harness.reportedDocuments().size();
    std::this_thread::sleep_for(400ms);
    cloud->resendUnconfirmedStatuses();
    EXPECT_EQ(harness.reportedDocuments().size(), sent);
}

TEST_F(Twin_Broker_Test, ShadowSyncSkipsWhileTheCloudHoldsTheMachineStateAndSendsWhenItDiffers)
{
    json reported = kMachine;
    reported["$version"] = 5;
    reported["desiredStatus"] = {{"version", 2}};
    harness.setTwin({{"desired", {{"$version", 2}}}, {"reported", reported}});
    connect();
    ASSERT_TRUE(eventually([&] { return capture.has(LOG_INFO, "Desired document inferior version"); }, kBrokerWait));

    generator.text = kMachine.dump();
    cloud->syncReportedTwin(document);
    EXPECT_TRUE(capture.has(LOG_INFO, "Twin matches, skipping update"));

    json changed = kMachine;
    changed["Telemetry"]["Period"] = 45;
    web.setData("/parameters", changed);
    generator.text = changed.dump();
    cloud->syncReportedTwin(document);
    EXPECT_TRUE(capture.has(LOG_INFO, "Twin doesn't match, updating cloud."));
    ASSERT_TRUE(harness.waitForReported(1, 10s));
    EXPECT_EQ(json::parse(harness.reportedDocuments()[0]), changed);
    EXPECT_EQ(harness.twin()["reported"]["Telemetry"]["Period"], 45);
}
