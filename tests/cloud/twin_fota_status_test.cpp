#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <syslog.h>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/azure_cloud.h"
#include "foundation/report_document.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/cloud/twin_fixture.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kSuccess =
    R"({"Status":"FOTA_STATUS_SUCCESS","StatusCode":0,"StatusDetail":"FOTA_STATUS_DETAIL_FOTA_COMPLETE","StatusDetailCode":2})";
const std::string kInProgress =
    R"({"Status":"FOTA_STATUS_IN_PROGRESS","StatusCode":3,"StatusDetail":"FOTA_STATUS_DETAIL_DOWNLOAD","StatusDetailCode":20})";
// What a new job reports first.
const std::string kNewJob = R"({"Status":null,"StatusCode":null,"StatusDetail":null,"StatusDetailCode":null})";

// Waits shortened so that a resend is due within a test: first 30 ms, at most 120 ms.
constexpr auto kFirstWait = 30ms;
constexpr auto kMaxWait = 120ms;
// Long enough past every wait for a resend that would come to have come.
constexpr auto kQuietSpell = 400ms;

// The cloud object over the hub fake and the real web-service client, with a
// firmware job's statuses given to it as the job's report does.
class Twin_Fota_Status_Test : public Cloud_Test {
protected:
    Twin_Fota_Status_Test()
    {
        web.setData("/parameters", kTwinMachine);
        generator.text = kTwinMachine.dump();
        document.setGenerator(&generator);
        restart();
    }

    void restart()
    {
        cloud.reset();
        Cloud_Dependencies deps = dependencies();
        deps.statusResendFirst = kFirstWait;
        deps.statusResendMaximum = kMaxWait;
        cloud = std::make_unique<Azure_Cloud>(&state, deps);
        ASSERT_EQ(cloud->connect(0), 0);
    }

    void report(const std::string& status)
    {
        Observer_Argument argument;
        argument.set(std::any(status));
        cloud->update(nullptr, &argument);
    }

    // Indexes of the reported states whose "fotaStatus" is this status.
    std::vector<std::size_t> carrying(const std::string& status) const
    {
        std::vector<std::size_t> found;
        const json expected = json::parse(status);
        const auto reported = hub.reportedStates();
        for (std::size_t i = 0; i < reported.size(); ++i) {
            const json document = json::parse(reported[i]);
            if (document.contains("fotaStatus") && document["fotaStatus"] == expected) {
                found.push_back(i);
            }
        }
        return found;
    }

    // Runs the main loop's resend until count reports carry the status.
    bool resentUntil(const std::string& status, std::size_t count)
    {
        return eventually([&] {
            cloud->resendUnconfirmedStatuses();
            return carrying(status).size() >= count;
        }, 3s, 5ms);
    }

    // Runs the main loop's resend and sync for a while: the number of reports sent meanwhile.
    std::size_t sentDuringAQuietSpell()
    {
        const std::size_t before = hub.reportedStates().size();
        const auto end = std::chrono::steady_clock::now() + kQuietSpell;
        while (std::chrono::steady_clock::now() < end) {
            cloud->resendUnconfirmedStatuses();
            cloud->syncReportedTwin(document);
            std::this_thread::sleep_for(5ms);
        }
        return hub.reportedStates().size() - before;
    }

    bool answerLast(int status) { return hub.answerReportedState(hub.reportedStates().size() - 1, status); }

    Fixed_Generator generator;
    Report_Document document;
};

} // namespace

// A job's SUCCESS whose report is lost with the link: after the reconnection
// the full twin still shows the job in progress and the syncs find the machine
// unchanged; the SUCCESS goes again, and no more once the hub confirms it.
TEST_F(Twin_Fota_Status_Test, FinalStatusLostWithTheLinkGoesAgainAfterTheReconnection)
{
    report(kInProgress);
    ASSERT_TRUE(answerLast(204));
    report(kSuccess);
    ASSERT_EQ(carrying(kSuccess).size(), 1u);
    ASSERT_TRUE(answerLast(kReportedStateNoAnswer));
    EXPECT_TRUE(capture.has(LOG_INFO, "Firmware status not answered, sending it again once the link is back."));
    ASSERT_TRUE(hub.setConnectionStatus(Hub_Connection_Status::UNAUTHENTICATED, Hub_Connection_Reason::NO_NETWORK));
    EXPECT_EQ(sentDuringAQuietSpell(), 1u); // the sync alone: the cache was emptied by the lost answer

    ASSERT_TRUE(hub.setConnectionStatus(Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK));
    json twin = {{"desired", {{"$version", 5}}}, {"reported", kTwinMachine}};
    twin["reported"]["desiredStatus"] = {{"version", 5}};
    twin["reported"]["fotaStatus"] = json::parse(kInProgress);
    ASSERT_TRUE(hub.pushTwin(Hub_Twin_Update_State::COMPLETE, twin.dump()));
    for (int sync = 0; sync < 3; ++sync) {
        cloud->syncReportedTwin(document);
        cloud->resendUnconfirmedStatuses();
    }
    const auto sent = carrying(kSuccess);
    ASSERT_EQ(sent.size(), 2u);
    json expected = kTwinMachine;
    expected["fotaStatus"] = json::parse(kSuccess);
    EXPECT_EQ(json::parse(hub.reportedStates()[sent[1]]), expected);
    EXPECT_TRUE(capture.has(LOG_INFO, "Sending the firmware job's final status again."));

    ASSERT_TRUE(hub.answerReportedState(sent[1], 204));
    EXPECT_EQ(sentDuringAQuietSpell(), 0u);
    EXPECT_EQ(carrying(kSuccess).size(), 2u);
}

// However the first report of a final status fails, it goes again once it can,
// until the hub confirms it; a refusal for good, a newer job's status, or a
// progress step are not sent again.
TEST_F(Twin_Fota_Status_Test, FinalStatusGoesAgainUntilTheHubConfirmsIt)
{
    struct Case {
        const char* name;
        std::function<void()> before; // before the job's status is made
        std::function<void()> after;  // settles its first report
        bool sentAgain;
        std::string status = kSuccess;
    };
    const Case cases[] = {
        {"no client at that moment", [&] { cloud->disconnect(); }, [&] { ASSERT_EQ(cloud->connect(0), 0); }, true},
        {"web service down", [&] { web.stopListening(); },
         [&] {
             EXPECT_TRUE(capture.has(LOG_ERR, "Web service not answering, firmware status waits until it does."));
             cloud->resendUnconfirmedStatuses(); // still down: nothing goes
             web.listenAgain();
         },
         true},
        {"link down: nothing queued until it is back",
         [&] {
             ASSERT_TRUE(hub.setConnectionStatus(Hub_Connection_Status::UNAUTHENTICATED,
                                                 Hub_Connection_Reason::NO_NETWORK));
         },
         [&] {
             const std::size_t sent = carrying(kSuccess).size();
             sentDuringAQuietSpell();
             EXPECT_EQ(carrying(kSuccess).size(), sent);
             ASSERT_TRUE(hub.setConnectionStatus(Hub_Connection_Status::AUTHENTICATED,
                                                 Hub_Connection_Reason::CONNECTION_OK));
         },
         true},
        {"refused by the client", [&] { hub.failNextReportedState(); }, [] {}, true},
        {"throttled by the hub", [] {}, [&] { ASSERT_TRUE(answerLast(429)); }, true},
        {"hub busy", [] {}, [&] { ASSERT_TRUE(answerLast(503)); }, true},
        {"client replaced by a new connection", [] {}, [&] { ASSERT_EQ(cloud->connect(0), 0); }, true},
        {"refused for good by the hub", [] {},
         [&] {
             ASSERT_TRUE(answerLast(400));
             EXPECT_TRUE(capture.has(LOG_ERR, "Firmware status refused by the hub <400>, not sent again."));
         },
         false},
        {"replaced by a newer job's status", [] {},
         [&] {
             ASSERT_TRUE(answerLast(503));
             report(kNewJob);
         },
         false},
        {"a progress step lost with the link", [] {}, [&] { ASSERT_TRUE(answerLast(kReportedStateNoAnswer)); },
         false, kInProgress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        capture.clear();
        c.before();
        report(c.status);
        const std::size_t first = carrying(c.status).size();
        c.after();

        if (!c.sentAgain) {
            sentDuringAQuietSpell(); // a sync may send the machine's state, without the status
            EXPECT_EQ(carrying(c.status).size(), first);
            continue;
        }
        ASSERT_TRUE(resentUntil(c.status, first + 1));
        json expected = kTwinMachine;
        expected["fotaStatus"] = json::parse(c.status);
        EXPECT_EQ(json::parse(hub.reportedStates().back()), expected);
        ASSERT_TRUE(answerLast(204));
        EXPECT_EQ(sentDuringAQuietSpell(), 0u);
    }
}
