// The shipped program, unchanged, with the machine's local web service
// failing under it: answering 500, then refusing connections. Judged from
// what the peers recorded.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/service/sandbox/sandbox_fixture.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// How long each fault lasts: a minute in all.
constexpr auto kFault = 30s;

} // namespace

// While the web service answers 500 and then refuses connections, the cloud
// asks the usual of the device (a parameter signal, a desired change, a
// forced upload, a direct method): the same process keeps running and
// answers the method and the forced upload. Once the web service is back, a desired change reaches the
// machine and a forced upload delivers the machine's new events.
TEST_F(ServiceSandbox, CarriesOnAfterTheWebServiceFailsThenRefuses)
{
    ASSERT_NO_FATAL_FAILURE(startServiceAndAwaitFirstReport());
    const pid_t pid = servicePid;
    struct Fault {
        const char* name;
        const char* uuid; // of the forced upload asked for meanwhile
        void (*begin)();
        void (*end)();
    };
    const Fault faults[] = {
        {"answering 500", "hours-500",
         [] {
             peers->webService.replyWithStatus(500);
             peers->webService.replyWithBody("Internal Server Error");
         },
         [] { peers->webService.replyNormally(); }},
        {"refusing connections", "hours-refused", [] { peers->webService.stopListening(); }, [] { peers->webService.listenAgain(); }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const auto began = std::chrono::steady_clock::now();
        fault.begin();
        EXPECT_EQ(Service_Sandbox::queueSignal(pid, 1), 0);
        peers->hub.sendDesiredPatch({{"Telemetry", {{"ShadowUploadIntervalSeconds", 3600}}}});
        const std::string uuid = fault.uuid;
        peers->hub.sendCloudMessage(uploadHoursCommand(uuid), "");

        const std::optional<Hub_Harness::Method_Reply> reply = peers->hub.callMethod("test", "{}", 10s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(watchFor([&uuid] { return !finalAnswersTo(uuid).empty(); }, 20s)) << peers->syslog.dump();

        std::this_thread::sleep_until(began + kFault);
        fault.end();
        ASSERT_EQ(kill(pid, 0), 0) << peers->syslog.dump();
    }

    const int version = peers->hub.sendDesiredPatch({{"Telemetry", {{"ShadowUploadIntervalSeconds", 7200}}}});
    ASSERT_TRUE(watchFor([version] { return !reportedStatusOf(version).is_null(); }, 30s)) << peers->syslog.dump();
    EXPECT_EQ(reportedStatusOf(version).value("StatusDetail", ""), "TWIN_STATUS_DETAIL_ALL_SUCCESS");
    const std::vector<std::string> writes = peers->postsTo("/parameters/Telemetry/ShadowUploadIntervalSeconds/update");
    ASSERT_FALSE(writes.empty());
    EXPECT_NE(writes.back().find("7200"), std::string::npos) << writes.back();

    peers->webService.setData("/events", recordedEvents({"ev-5", "ev-6"}));
    peers->hub.sendCloudMessage(uploadHoursCommand("hours-after"), "");
    ASSERT_TRUE(watchFor([] { return !finalAnswersTo("hours-after").empty(); }, 60s)) << peers->syslog.dump();
    EXPECT_EQ(finalAnswersTo("hours-after").front().value("status", ""), "COMMAND_STATUS_SUCCESS");
    EXPECT_TRUE(watchFor(
        [] { return !peers->postsTo("/events/ev-5/update").empty() && !peers->postsTo("/events/ev-6/update").empty(); },
        30s))
        << peers->syslog.dump();
    expectNoEventLost();
    EXPECT_EQ(servicePid, pid);
    EXPECT_EQ(kill(pid, 0), 0);
}
