#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <memory>
#include <string>
#include <syslog.h>
#include <thread>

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

// A real broker sits between the cloud and the hub: allow it time under load.
constexpr std::chrono::milliseconds kBrokerWait = 10s;

const std::string kSuccess =
    R"({"Status":"FOTA_STATUS_SUCCESS","StatusCode":0,"StatusDetail":"FOTA_STATUS_DETAIL_FOTA_COMPLETE","StatusDetailCode":2})";

// The cloud object over the real MQTT client, a broker and the hub harness,
// with the waits of its status resends shortened.
class Twin_Fota_Status_Broker_Test : public Cloud_Test {
protected:
    Twin_Fota_Status_Broker_Test()
    {
        web.setData("/parameters", kTwinMachine);
        document.setGenerator(&generator);
        harness.setTwin({{"desired", {{"$version", 2}}},
                         {"reported", {{"$version", 1}, {"desiredStatus", {{"version", 2}}}}}});
        Cloud_Dependencies deps = dependencies();
        deps.hubs = &factory;
        deps.statusResendFirst = 200ms;
        deps.statusResendMaximum = 1s;
        cloud = std::make_unique<Azure_Cloud>(&state, deps);
    }

    // The reports that carry this firmware status.
    std::size_t carrying(const std::string& status) const
    {
        std::size_t count = 0;
        for (const std::string& text : harness.reportedDocuments()) {
            const json document = json::parse(text);
            count += document.contains("fotaStatus") && document["fotaStatus"] == json::parse(status) ? 1 : 0;
        }
        return count;
    }

    json reportedFotaStatus() const { return harness.twin()["reported"].value("fotaStatus", json()); }

    Broker_Runner broker;
    Hub_Harness harness{broker.port(), "dev-1"};
    Mqtt_Hub_Client_Factory factory{plainHubSettings(broker.port())};
    Fixed_Generator generator;
    Report_Document document;
};

} // namespace

// The hub throttles the job's SUCCESS (429), then accepts again: with the link
// up all along, the main loop's resend brings it to the hub's twin within
// seconds, and a later shadow sync of changed settings leaves it there.
TEST_F(Twin_Fota_Status_Broker_Test, ThrottledFinalStatusReachesTheTwinOnceTheHubAcceptsAgain)
{
    ASSERT_EQ(cloud->connect(0), 0);
    ASSERT_TRUE(eventually([&] { return capture.has(LOG_INFO, "Desired document inferior version"); }, kBrokerWait));

    harness.setReportedStatus(429);
    Observer_Argument argument;
    argument.set(std::any(kSuccess));
    cloud->update(nullptr, &argument);
    // The warning follows the answer's own line.
    ASSERT_TRUE(eventually(
        [&] { return capture.has(LOG_WARNING, "Firmware status answered <429>, sending it again later."); },
        kBrokerWait));
    EXPECT_TRUE(capture.has(LOG_INFO, "Sent reported twin <429>"));
    EXPECT_EQ(reportedFotaStatus(), nullptr);

    harness.setReportedStatus(204);
    const auto accepting = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually(
        [&] {
            cloud->resendUnconfirmedStatuses();
            return reportedFotaStatus() == json::parse(kSuccess);
        },
        kBrokerWait, 20ms));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - accepting);
    RecordProperty("acceptedAfterMs", static_cast<int>(took.count()));
    EXPECT_LT(took, 5s);
    ASSERT_TRUE(eventually([&] { return capture.has(LOG_INFO, "Sent reported twin <204>"); }, kBrokerWait));

    // Confirmed: nothing more goes for it.
    for (int pass = 0; pass < 60; ++pass) {
        cloud->resendUnconfirmedStatuses();
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(carrying(kSuccess), 2u);

    // The shadow sync sends the settings without "fotaStatus"; the hub's merge keeps it.
    json changed = kTwinMachine;
    changed["Telemetry"]["Period"] = 45;
    web.setData("/parameters", changed);
    generator.text = changed.dump();
    const std::size_t before = harness.reportedDocuments().size();
    cloud->syncReportedTwin(document);
    ASSERT_TRUE(harness.waitForReported(before + 1, kBrokerWait));
    EXPECT_FALSE(json::parse(harness.reportedDocuments().back()).contains("fotaStatus"));
    EXPECT_EQ(harness.twin()["reported"]["Telemetry"]["Period"], 45);
    EXPECT_EQ(reportedFotaStatus(), json::parse(kSuccess));
}
