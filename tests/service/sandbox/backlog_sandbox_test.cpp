// The shipped program with a backlog of recorded events several messages
// long, as after a long outage or a cellular dead zone: it delivers them all
// in reports that each fit the hub's message limit, one retry interval apart.

#include <gtest/gtest.h>

#include <syslog.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub/hub_client.h"
#include "tests/service/sandbox/sandbox_fixture.h"
#include "tests/support/recorded_events.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// About 3,000 such events fit one message.
constexpr std::size_t kEvents = 7000;
const std::string kCutLine = "Report cut to the hub's message limit: it carries <";

} // namespace

// Each report fits the hub and carries the next events in order; together
// they deliver every event exactly once and the web service ends empty.
TEST_F(ServiceSandbox, DrainsABacklogInReportsThatFitTheHub)
{
    const json events = recordedEvents(kEvents, 25);
    peers->webService.setData("/events", {{"RecordedEvents", events}});
    peers->webService.deleteEventsOnUpdate();
    ASSERT_NO_FATAL_FAILURE(startServiceAndAwaitFirstReport());

    // Three reports: the first at start-up, then one each retry interval.
    ASSERT_TRUE(watchFor([] { return peers->webService.recordedEvents().empty(); }, 330s))
        << peers->webService.recordedEvents().size() << " events left";

    std::vector<std::string> delivered;
    std::vector<std::size_t> carried;
    for (const Hub_Harness::Event& event : peers->hub.events()) {
        if (event.message.property("type") != "recorded") {
            continue;
        }
        EXPECT_LE(event.message.size(), kMaxEventBytes);
        Decoded_Report decoded;
        ASSERT_TRUE(decodeReport(event.message, decoded));
        const json report = json::parse(decoded.text);
        for (const json& carriedEvent : report["RecordedEvents"]) {
            delivered.push_back(carriedEvent["UUID"].get<std::string>());
        }
        carried.push_back(decoded.events);
    }
    ASSERT_GE(carried.size(), 3u);
    std::vector<std::string> expected;
    for (const json& event : events) {
        expected.push_back(event["UUID"].get<std::string>());
    }
    EXPECT_EQ(delivered, expected);

    // Each report that left events waiting said how many it carried.
    std::vector<std::string> cutLines;
    for (const Syslog_Collector::Entry& entry : peers->syslog.entries()) {
        if (entry.text.rfind(kCutLine, 0) == 0) {
            EXPECT_EQ(entry.priority, LOG_INFO);
            cutLines.push_back(entry.text);
        }
    }
    ASSERT_EQ(cutLines.size(), carried.size() - 1);
    std::size_t waiting = kEvents;
    for (std::size_t i = 0; i < cutLines.size(); ++i) {
        waiting -= carried[i];
        EXPECT_EQ(cutLines[i], kCutLine + std::to_string(carried[i]) + "> events, <" + std::to_string(waiting) +
                                   "> wait for the next.");
    }
}
