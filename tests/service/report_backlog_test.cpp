// A backlog of recorded events several times what one message to the hub can
// carry, as after a long outage: the main loop over the real report pipeline,
// the machine's web service through libcurl and the cloud object over the hub
// fake, with a small message limit so that realistic events show it quickly.

#include <syslog.h>

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/json_uuid_scanner.h"
#include "app/operational_report_composition.h"
#include "app/remove_resource_uuid.h"
#include "foundation/base64.h"
#include "service/main_loop.h"
#include "tests/app/fake_device.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/service/loop_schedulers.h"
#include "tests/support/recorded_events.h"

using nlohmann::json;

namespace {

const char* kSchema = R"({
  "type": "object",
  "required": ["Serial#", "RecordedEvents"],
  "properties": {
    "Serial#": {"type": "string"}, "BoardId#": {"type": "string"},
    "CreatedDateTime": {"type": "string"}, "Connection": {"type": "object"},
    "MachineMeter": {"type": "integer"}, "FilesStoredOnDevice": {"type": "integer"},
    "RecordedEvents": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["UUID", "Name", "IsActive"],
        "properties": {
          "UUID": {"type": "string"}, "Name": {"type": "string"}, "IsActive": {"type": "boolean"},
          "Code": {"type": "integer"}
        }
      }
    }
  }
})";

constexpr std::size_t kLimit = 8 * 1024;
constexpr std::size_t kEvents = 340;
constexpr std::size_t kInvalidAt = 40;   // fails the schema; mediation drops it
constexpr std::size_t kOversizeAt = 150; // alone over the limit

// What one report to the hub carried, read back from its message.
struct Sent_Report {
    std::size_t bytes = 0;
    std::vector<std::string> uuids;
};

class ReportBacklog : public Cloud_Test {
protected:
    ReportBacklog()
    {
        events[kInvalidAt]["Code"] = "not a number";
        std::mt19937 random(7);
        std::string noise;
        for (int i = 0; i < 12000; ++i) {
            noise += static_cast<char>('!' + random() % 90);
        }
        events[kOversizeAt]["Description"] = noise;
        web.setData("/events", {{"RecordedEvents", events}});
        web.deleteEventsOnUpdate();

        identity.setSerial("SN-7");
        identity.setBoardId("BOARD-1");
        composition = std::make_unique<Operational_Report_Composition>(
            identity, Web_Service_Address{web.host(), web.port()}, schema, fakes.devices);
        pipeline = composition->document();

        azure.addObserver(&publisher);
        EXPECT_EQ(azure.connect(0), 0);

        parts.publisher = &publisher;
        schedulers.addTo(parts);
        parts.operationalPipeline = &pipeline;
        parts.twinPipeline = &twinPipeline;
        parts.schemaValidator = &schemaValidator;
        parts.eventRemover = &remover;
        parts.syncReportedTwin = [](Report_Document&) {};
        parts.syncClock = [] {};
        parts.messageLimit = kLimit;
    }

    // The cloud goes first: it confirms what is outstanding to the publisher.
    ~ReportBacklog() override { cloud.reset(); }

    std::string uuidAt(std::size_t index) const { return events[index]["UUID"].get<std::string>(); }

    // The report in the hub's event at index: its size and its events' UUIDs.
    Sent_Report sentReport(std::size_t index)
    {
        const Hub_Message message = hub.events()[index].message;
        Sent_Report sent;
        sent.bytes = message.size();
        std::string payload;
        EXPECT_TRUE(base64Decode(json::parse(message.body())["data"].get<std::string>(), payload));
        EXPECT_EQ(Zlib_Compression().decompress(payload), 0);
        const json report = json::parse(payload);
        for (const json& event : report["RecordedEvents"]) {
            sent.uuids.push_back(event["UUID"].get<std::string>());
        }
        return sent;
    }

    // UUIDs whose deletion the web service was asked for, in order.
    std::vector<std::string> deletions() const
    {
        const std::string prefix = "/events/";
        const std::string suffix = "/update";
        std::vector<std::string> uuids;
        for (const auto& post : web.posts()) {
            if (post.path.rfind(prefix, 0) == 0) {
                uuids.push_back(post.path.substr(prefix.size(), post.path.size() - prefix.size() - suffix.size()));
            }
        }
        return uuids;
    }

    Azure_Cloud& azure = makeCloud();
    json events = recordedEvents(kEvents, 25);
    Loop_Schedulers schedulers;
    Fake_Clock& clock = schedulers.clock;
    Operational_Schema schema{dir.write("schema.json", kSchema)};
    Fake_Report_Devices fakes;
    Device_Identity identity{"neloApp"};
    std::unique_ptr<Operational_Report_Composition> composition;
    Report_Document pipeline;
    Report_Document twinPipeline;
    Schema_Validator schemaValidator = schema.forEventFilter();
    Publish_Report_Interactor publisher{&azure};
    Curl_Data_Transfer transfer;
    WS_Parameters eventsResource{web.host(), web.port(), &transfer, WS_RESOURCE_EVENTS, "/data"};
    Json_UUID_Scanner scanner;
    Remove_Resource_UUID resource{&eventsResource};
    Event_UUID_Remover remover{&scanner, &resource};
    Main_Loop_Parts parts;
};

} // namespace

// Successive reports each fit the limit and carry the next events in order;
// a report whose send failed removes nothing and its events go again. In the
// end every event went exactly once and left the web service, except the one
// too large for any message, which stays; the event mediation dropped left
// with the report it was cut from.
TEST_F(ReportBacklog, DrainsInReportsThatFitWithNothingLostOrRemovedUndelivered)
{
    Main_Loop loop(parts);
    loop.runOnce();
    const time_t periodEnd = clock.seconds + 21600;

    std::vector<std::string> delivered;
    std::set<std::string> removable; // events of delivered reports, as generated
    std::size_t reports = 0;
    for (bool waiting = true; waiting;) {
        SCOPED_TRACE("report " + std::to_string(reports));
        ASSERT_LT(reports, 12u);
        ASSERT_EQ(hub.events().size(), reports + 1);
        const Sent_Report sent = sentReport(reports);
        EXPECT_LE(sent.bytes, kLimit);
        const std::vector<std::string> removedBefore = deletions();

        // The second report's send fails: nothing of it leaves the web service.
        const bool fails = reports == 1;
        ASSERT_TRUE(hub.confirmEvent(reports, fails ? Hub_Confirmation::MESSAGE_TIMEOUT : Hub_Confirmation::OK));
        loop.runOnce();
        ++reports;
        if (fails) {
            EXPECT_EQ(deletions(), removedBefore);
        } else {
            delivered.insert(delivered.end(), sent.uuids.begin(), sent.uuids.end());
            removable.insert(sent.uuids.begin(), sent.uuids.end());
        }

        // While events wait (beside the one too large), the next report comes
        // after the retry interval; then the schedule is the period again.
        waiting = web.recordedEvents().size() > 1;
        clock.seconds += 119;
        loop.runOnce();
        EXPECT_EQ(hub.events().size(), reports);
        clock.seconds += 1;
        loop.runOnce();
        EXPECT_EQ(hub.events().size(), reports + (waiting ? 1 : 0));
    }
    EXPECT_GE(reports, 5u);

    // Every event but the two went once, in order.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i != kInvalidAt && i != kOversizeAt) {
            expected.push_back(uuidAt(i));
        }
    }
    EXPECT_EQ(delivered, expected);

    // Removed: exactly the delivered events and the mediated one, each once;
    // the web service keeps only the event too large for any message.
    removable.insert(uuidAt(kInvalidAt));
    const std::vector<std::string> removed = deletions();
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), removable);
    EXPECT_EQ(removed.size(), removable.size());
    EXPECT_EQ(web.recordedEvents(), json::array({events[kOversizeAt]}));
    EXPECT_FALSE(capture.messagesStartingWith(LOG_ERR, "Recorded event <" + uuidAt(kOversizeAt) + "> of ").empty());
    EXPECT_FALSE(capture.messagesStartingWith(LOG_INFO, "Report cut to the hub's message limit: it carries <")
                     .empty());

    clock.seconds = periodEnd - 1;
    loop.runOnce();
    EXPECT_EQ(hub.events().size(), reports);
    clock.seconds = periodEnd;
    loop.runOnce();
    EXPECT_EQ(hub.events().size(), reports + 1);
}

namespace {

// Events that cannot leave the web service, however often they are delivered.
struct Stuck_Events {
    const char* name;
    std::function<void(json& event)> spoil;
    bool refuseRemoval; // the web service answers every removal with an error
};

void PrintTo(const Stuck_Events& events, std::ostream* out)
{
    *out << events.name;
}

class ReportBacklogStuck : public ReportBacklog, public ::testing::WithParamInterface<Stuck_Events> {};

} // namespace

// A delivered report that removed none of its events is not followed after
// the retry interval: the next one would carry the same events again. It
// comes at the period.
TEST_P(ReportBacklogStuck, AReportThatRemovedNothingIsFollowedAtThePeriod)
{
    // The older half of the backlog is stuck, more than one report carries.
    json stuck = recordedEvents(kEvents, 31);
    for (std::size_t i = 0; i < kEvents / 2; ++i) {
        GetParam().spoil(stuck[i]);
    }
    web.setData("/events", {{"RecordedEvents", stuck}});

    Main_Loop loop(parts);
    loop.runOnce();
    const time_t periodEnd = clock.seconds + 21600;
    ASSERT_EQ(hub.events().size(), 1u);
    const Sent_Report sent = sentReport(0);
    ASSERT_GT(sent.uuids.size(), 0u);
    ASSERT_LT(sent.uuids.size(), kEvents / 2);
    EXPECT_EQ(sent.uuids.front(), stuck[0]["UUID"].get<std::string>());

    if (GetParam().refuseRemoval) {
        web.replyWithError("busy");
    }
    ASSERT_TRUE(hub.confirmEvent(0, Hub_Confirmation::OK));
    loop.runOnce();
    web.replyNormally();
    EXPECT_EQ(web.recordedEvents(), stuck);

    clock.seconds += 120;
    loop.runOnce();
    EXPECT_EQ(hub.events().size(), 1u);
    clock.seconds = periodEnd - 1;
    loop.runOnce();
    EXPECT_EQ(hub.events().size(), 1u);
    clock.seconds = periodEnd;
    loop.runOnce();
    EXPECT_EQ(hub.events().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ReportBacklogStuck,
    ::testing::Values(Stuck_Events{"Active", [](json& event) { event["IsActive"] = true; }, false},
                      Stuck_Events{"UuidThePathPatternRefuses",
                                   [](json& event) { event["UUID"] = "{" + event["UUID"].get<std::string>() + "}"; },
                                   false},
                      Stuck_Events{"RemovalRefused", [](json&) {}, true}),
    [](const ::testing::TestParamInfo<Stuck_Events>& info) { return std::string(info.param.name); });
