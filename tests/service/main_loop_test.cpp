#include <gtest/gtest.h>

#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/json_uuid_scanner.h"
#include "app/remove_resource_uuid.h"
#include "app/validate_json_interactor.h"
#include "foundation/json_vali.h"
#include "service/main_loop.h"
#include "service/register_cloud_commands.h"
#include "tests/app/fake_file_put.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/service/loop_schedulers.h"
#include "tests/support/recording_observer.h"
#include "tests/support/fake_settings.h"
#include "tests/support/log_capture.h"

using nlohmann::json;

namespace {

// Every report needs a "Serial"; an event needs a string "UUID" and, when it
// has one, an integer "Code".
const char* kSchema = R"({
  "type": "object",
  "required": ["Serial"],
  "properties": {
    "Serial": {"type": "string"},
    "RecordedEvents": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["UUID"],
        "properties": {"UUID": {"type": "string"}, "Code": {"type": "integer"}}
      }
    }
  }
})";

const std::string kValid =
    R"({"RecordedEvents":[{"IsActive":false,"UUID":"e-1"},{"IsActive":false,"UUID":"e-2"}],"Serial":"S1"})";
// The second event breaks the schema; mediation drops it.
const std::string kMediated =
    R"({"RecordedEvents":[{"IsActive":false,"UUID":"e-1"},{"Code":"x","IsActive":false,"UUID":"e-2"}],"Serial":"S1"})";
// No serial: still invalid after mediation.
const std::string kInvalid = R"({"RecordedEvents":[{"IsActive":false,"UUID":"e-1"}]})";

class Scripted_Generator : public Report_Generator_Iface {
public:
    std::string generate(int& status) override
    {
        status = 0;
        ++calls;
        return text;
    }
    std::string text;
    int calls = 0;
};

// Marks what it compressed with "Z:"; a nonzero result leaves the text alone.
class Scripted_Compression : public Report_Compression_Iface {
public:
    int compress(std::string& payload) override
    {
        if (result == 0) {
            payload = "Z:" + payload;
        }
        return result;
    }
    int result = 0;
};

using Writes = std::vector<std::pair<std::string, std::string>>;

class MainLoop : public ::testing::Test {
protected:
    MainLoop()
    {
        pipeline.setGenerator(&generator);
        pipeline.setValidator(&reportValidator);
        pipeline.addCompression(&compression, "ZLIB");
        generator.text = kValid;
        parts.publisher = &publisher;
        schedulers.addTo(parts);
        parts.operationalPipeline = &pipeline;
        parts.twinPipeline = &twinPipeline;
        parts.schemaValidator = &schemaValidator;
        parts.eventRemover = &remover;
        parts.syncReportedTwin = [this](Report_Document& document) {
            EXPECT_EQ(&document, &twinPipeline);
            ++twinSyncs;
        };
        parts.syncClock = [this] { ++clockSyncs; };
    }

    // The next report comes one retry interval (120 s) from now, not before.
    void expectReportAfterRetryInterval(Main_Loop& loop)
    {
        const std::size_t sent = cloud.messages.size();
        clock.seconds += 119;
        loop.runOnce();
        EXPECT_EQ(cloud.messages.size(), sent);
        clock.seconds += 1;
        loop.runOnce();
        EXPECT_EQ(cloud.messages.size(), sent + 1);
    }

    // The cloud's send confirmation for a message id.
    void confirm(const std::string& messageId, int result)
    {
        Observer_Argument argument;
        argument.set(Send_Confirmation{messageId, result});
        publisher.update(nullptr, &argument);
    }

    // A forced-upload request (or, for one already taken, its answer).
    std::string force(const std::string& uuid, const std::string& compressionType, bool removeEvents = false)
    {
        Observer_Argument argument;
        argument.set(json{{"uuid", uuid},
                          {"compressionType", compressionType},
                          {"removeEvents", removeEvents},
                          {"triageValidation", false}});
        operational.scheduler->update(nullptr, &argument);
        bool failed = false;
        return argument.getString(failed);
    }

    Log_Capture capture;
    Loop_Schedulers schedulers;
    Fake_Clock& clock = schedulers.clock;
    Scheduler& operational = schedulers.operational;
    Scheduler& shadow = schedulers.shadow;
    Scheduler& timeSync = schedulers.timeSync;

    Json_Vali validator;
    Schema_Validator schemaValidator{kSchema, &validator};
    Validate_JSON_Interactor reportValidator{kSchema, &validator};
    Scripted_Generator generator;
    Scripted_Compression compression;
    Report_Document pipeline;
    Report_Document twinPipeline;

    Fake_File_Put cloud;
    Publish_Report_Interactor publisher{&cloud};
    Fake_Settings_Writer webService;
    Json_UUID_Scanner scanner;
    Remove_Resource_UUID resource{&webService};
    Event_UUID_Remover remover{&scanner, &resource};

    int twinSyncs = 0;
    int clockSyncs = 0;
    Main_Loop_Parts parts;
};

const Writes kBothEventsRemoved = {{"/events/e-1", "foo"}, {"/events/e-2", "foo"}};

} // namespace

// The first pass publishes the report, syncs the twin and sets the clock;
// once delivered, the events of the report as generated leave the web service.
TEST_F(MainLoop, DeliveredReportRemovesItsEvents)
{
    Main_Loop loop(parts);
    loop.runOnce();
    ASSERT_EQ(cloud.messages.size(), 1u);
    EXPECT_EQ(cloud.messages[0].properties, "version=v2&compressed=true&type=recorded");
    EXPECT_EQ(cloud.messages[0].payload, "Z:" + kValid);
    EXPECT_EQ(cloud.messages[0].messageId, "operational");
    EXPECT_EQ(twinSyncs, 1);
    EXPECT_EQ(clockSyncs, 1);

    loop.runOnce(); // still pending
    EXPECT_TRUE(webService.writes.empty());
    confirm("operational", 0);
    loop.runOnce();
    EXPECT_EQ(webService.writes, kBothEventsRemoved);
    EXPECT_EQ(publisher.getStatus("operational"), Publish_Report_Interactor::kNotFound);
    EXPECT_EQ(cloud.messages.size(), 1u);
    EXPECT_EQ(twinSyncs, 1);
    EXPECT_EQ(clockSyncs, 1);
}

// Scheduled reports: validation, mediation and refusal, one row each.
TEST_F(MainLoop, ScheduledReportPaths)
{
    struct Row {
        std::string report;
        int publishResult;
        std::string properties;
        std::string logged; // at LOG_ERR, "" for none
    };
    const std::vector<Row> rows = {
        {kValid, 0, "version=v2&compressed=true&type=recorded", ""},
        {kValid, 2, "version=v2&compressed=true&type=recorded", "Operational payload publish not accepeted."},
        {kMediated, 0, "version=v2&compressed=true&type=recorded",
         "Operational Payload failed schema validation. Attempting mediation steps"},
        {kMediated, 2, "version=v2&compressed=true&type=recorded", "Operational payload publish not accepted."},
        {kInvalid, 0, "version=v2&compressed=true&type=recorded&schemaValidationPassed=false",
         "Operational Payload failed schema validation. Attempting mediation steps"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.report + " / " + std::to_string(row.publishResult));
        capture.clear();
        cloud.messages.clear();
        clock.seconds += 21600; // due again
        generator.text = row.report;
        cloud.result = row.publishResult;
        Main_Loop loop(parts);
        loop.runOnce();
        ASSERT_EQ(cloud.messages.size(), 1u);
        EXPECT_EQ(cloud.messages[0].properties, row.properties);
        if (!row.logged.empty()) {
            EXPECT_TRUE(capture.has(LOG_ERR, row.logged));
        }
        if (row.publishResult != 0) {
            EXPECT_EQ(publisher.getStatus("operational"), Publish_Report_Interactor::kNotFound);
        }
        publisher.remove("operational");
    }
}

// Mediation drops the bad event from what is sent, but the holder keeps the
// report as generated, so delivery removes both events.
TEST_F(MainLoop, MediatedReportStillRemovesTheDroppedEvents)
{
    generator.text = kMediated;
    Main_Loop loop(parts);
    loop.runOnce();
    ASSERT_EQ(cloud.messages.size(), 1u);
    EXPECT_EQ(cloud.messages[0].payload.find("\"Code\""), std::string::npos);
    confirm("operational", 0);
    loop.runOnce();
    EXPECT_EQ(webService.writes, kBothEventsRemoved);
}

// A failed send is retried after 120 s, not before; its events stay. So is a
// report that found the cloud between two hub clients (nothing was refused).
TEST_F(MainLoop, FailedSendIsRetriedAfterTwoMinutes)
{
    struct Row {
        const char* name;
        int publishResult;
        int confirmation; // of the published report, when it was accepted
    };
    const Row rows[] = {
        {"send failed", 0, 3},
        {"no hub client", File_Put_Iface::kNoClient, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capture.clear();
        cloud.messages.clear();
        clock.seconds += 21600; // due again
        cloud.result = row.publishResult;
        Main_Loop loop(parts);
        loop.runOnce();
        cloud.result = 0;
        if (row.publishResult == 0) {
            confirm("operational", row.confirmation);
        }
        loop.runOnce();
        EXPECT_TRUE(capture.has(LOG_INFO, "Operational payload failed to send. Scheduling a retry (2min)."));
        EXPECT_TRUE(capture.messagesStartingWith(LOG_ERR, "Operational payload publish not").empty());
        EXPECT_TRUE(webService.writes.empty());
        expectReportAfterRetryInterval(loop);
        ASSERT_EQ(cloud.messages.size(), 2u);
        EXPECT_EQ(cloud.messages[1].payload, "Z:" + kValid);
        publisher.remove("operational");
    }
}

// A compressor failure never sends plain text marked as compressed: nothing
// goes out, the events stay, and the report is tried again in 120 s.
TEST_F(MainLoop, CompressionFailureIsNotPublished)
{
    compression.result = -1;
    Main_Loop loop(parts);
    loop.runOnce();
    EXPECT_TRUE(cloud.messages.empty());
    EXPECT_TRUE(capture.has(LOG_ERR, "Operational payload compression failed <-1>."));
    compression.result = 0;
    clock.seconds += 120;
    loop.runOnce();
    ASSERT_EQ(cloud.messages.size(), 1u);
    EXPECT_EQ(cloud.messages[0].payload, "Z:" + kValid);
}

// Forced reports: compression by exact type, and the outcome each path stores
// for the waiting command.
TEST_F(MainLoop, ForcedReportPathsAndOutcomes)
{
    struct Row {
        std::string name;
        std::string compressionType;
        std::string report;
        int compressionResult;
        int publishResult;
        int confirmation; // -1: none
        std::string properties; // "" when nothing is published
        std::string answer;
    };
    const std::vector<Row> rows = {
        {"zlib delivered", "zlib", kValid, 0, 0, 0, "version=v2&compressed=true&type=recorded", "SUCCESS"},
        {"upper case ZLIB", "ZLIB", kValid, 0, 0, 0, "version=v2&compressed=false&type=recorded", "SUCCESS"},
        {"none, send failed", "none", kValid, 0, 0, 3, "version=v2&compressed=false&type=recorded", "FAILED"},
        {"schema failure", "zlib", kInvalid, 0, 0, -1, "", "FAILED"},
        {"publish refused", "zlib", kValid, 0, 2, -1, "version=v2&compressed=true&type=recorded", "FAILED"},
        {"compression failed", "zlib", kValid, -1, 0, -1, "", "FAILED"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string uuid = "f-" + std::to_string(++n);
        cloud.messages.clear();
        generator.text = row.report;
        compression.result = row.compressionResult;
        cloud.result = row.publishResult;
        Main_Loop loop(parts);
        ASSERT_EQ(force(uuid, row.compressionType), "WAIT");
        loop.runOnce();
        EXPECT_EQ(loop.forcedMessageId(), uuid);
        if (row.properties.empty()) {
            EXPECT_TRUE(cloud.messages.empty());
        } else {
            ASSERT_EQ(cloud.messages.size(), 1u);
            EXPECT_EQ(cloud.messages[0].properties, row.properties);
            EXPECT_EQ(cloud.messages[0].messageId, uuid);
        }
        if (row.confirmation >= 0) {
            EXPECT_EQ(force(uuid, row.compressionType), "WAIT");
            confirm(uuid, row.confirmation);
            loop.runOnce();
        }
        EXPECT_EQ(force(uuid, row.compressionType), row.answer);
        // Nothing stays outstanding under the forced id.
        loop.runOnce();
        EXPECT_EQ(publisher.getStatus(uuid), Publish_Report_Interactor::kNotFound);
    }
    EXPECT_TRUE(capture.has(LOG_ERR, "Forced operational payload failed schema validation"));
    EXPECT_TRUE(capture.has(LOG_INFO, "Forced upload failed to send."));
}

// With a forced request pending and the period elapsed, one pass sends only
// the forced report; its events go only when the request asked for that.
TEST_F(MainLoop, ForcedReportTakesThePlaceOfADueOne)
{
    Main_Loop loop(parts);
    loop.runOnce();
    confirm("operational", 0);
    loop.runOnce();
    webService.writes.clear();
    cloud.messages.clear();

    clock.seconds += 21600;
    force("f-1", "none", true);
    loop.runOnce();
    ASSERT_EQ(cloud.messages.size(), 1u);
    EXPECT_EQ(cloud.messages[0].messageId, "f-1");
    loop.runOnce();
    EXPECT_EQ(cloud.messages.size(), 1u); // the period restarted with the forced report

    confirm("f-1", 0);
    loop.runOnce();
    EXPECT_EQ(webService.writes, kBothEventsRemoved);
    EXPECT_EQ(force("f-1", "none", true), "SUCCESS");

    webService.writes.clear();
    force("f-2", "none", false);
    loop.runOnce();
    confirm("f-2", 0);
    loop.runOnce();
    EXPECT_TRUE(webService.writes.empty());
    EXPECT_EQ(force("f-2", "none", false), "SUCCESS");
}

// Forced and scheduled reports share the publisher's ids, and a request's uuid
// comes from the cloud: a request under the scheduled report's id is refused
// unsent, and a later request waits for its own report's outcome, not the
// failed scheduled one's.
TEST_F(MainLoop, ForcedRequestIsAnsweredWithItsOwnReportsOutcomeOnly)
{
    Main_Loop loop(parts);
    loop.runOnce();
    confirm("operational", 0);
    loop.runOnce();
    cloud.messages.clear();

    EXPECT_EQ(force("operational", "none"), "WAIT");
    loop.runOnce();
    EXPECT_TRUE(cloud.messages.empty());
    EXPECT_EQ(force("operational", "none"), "FAILED");
    EXPECT_TRUE(capture.has(LOG_ERR, "Forced upload request refused <operational>: the scheduled report's message id"));

    clock.seconds += 21600;
    loop.runOnce();
    ASSERT_EQ(cloud.messages.size(), 1u);
    confirm("operational", 3);
    EXPECT_EQ(force("B", "none"), "WAIT");
    loop.runOnce(); // settles the failed scheduled report, publishes B's
    ASSERT_EQ(cloud.messages.size(), 2u);
    EXPECT_EQ(cloud.messages[1].messageId, "B");
    loop.runOnce();
    EXPECT_EQ(force("B", "none"), "WAIT");
    confirm("B", 0);
    loop.runOnce();
    EXPECT_EQ(force("B", "none"), "SUCCESS");
    EXPECT_TRUE(loop.forcedMessageId().empty());
}

// A delivered forced report's events go or stay by its own request's flag.
// Once the loop has stored the outcome, the command worker may answer that
// request and hold the next before the loop goes on; the test stands in for
// the worker at that moment, before the pass that settles the report.
TEST_F(MainLoop, DeliveredForcedReportKeepsItsOwnRequestsRemoveEventsFlag)
{
    struct Row {
        bool deliveredRemoves;
        bool nextRemoves;
        Writes removed;
    };
    const Row rows[] = {{true, false, kBothEventsRemoved}, {false, true, {}}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.deliveredRemoves ? "delivered one removes" : "delivered one keeps");
        const std::string delivered = "A-" + std::to_string(++n);
        const std::string next = "B-" + std::to_string(n);
        webService.writes.clear();
        Main_Loop loop(parts);
        force(delivered, "none", row.deliveredRemoves);
        loop.runOnce();
        confirm(delivered, 0);

        operational.scheduler->setStatus(0);
        ASSERT_EQ(force(delivered, "none", row.deliveredRemoves), "SUCCESS");
        ASSERT_EQ(force(next, "none", row.nextRemoves), "WAIT");
        loop.runOnce();
        EXPECT_EQ(webService.writes, row.removed);

        confirm(next, 0); // ends the next request: the next row starts with none held
        loop.runOnce();
        ASSERT_EQ(force(next, "none", row.nextRemoves), "SUCCESS");
    }
}

// The operational and shadow periods are read again at the end of the 60th
// pass, then every 60 passes; a desired document waiting for the web service
// is retried then too. Unconfirmed statuses are looked at every pass.
TEST_F(MainLoop, PeriodsAreReloadedEverySixtyPasses)
{
    int retries = 0;
    int resends = 0;
    parts.retryWaitingDesired = [&retries] { ++retries; };
    parts.resendUnconfirmedStatuses = [&resends] { ++resends; };
    Main_Loop loop(parts);
    operational.reader.answer("/data/Telemetry/OperationalDataUploadIntervalSeconds", 0, "600");
    shadow.reader.answer("/data/Telemetry/ShadowUploadIntervalSeconds", 0, "900");
    timeSync.reader.answer("/data/Telemetry/NetworkTimeUpdateInterval", 0, "600");
    for (int pass = 1; pass <= 59; ++pass) {
        loop.runOnce();
    }
    EXPECT_EQ(operational.scheduler->getPeriod(), 21600);
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(resends, 59);
    loop.runOnce();
    EXPECT_EQ(loop.passCount(), 0);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(resends, 60);
    EXPECT_EQ(operational.scheduler->getPeriod(), 600);
    EXPECT_EQ(shadow.scheduler->getPeriod(), 900);
    EXPECT_EQ(timeSync.scheduler->getPeriod(), 21600);
}

namespace {

// Six events and a message limit ("none" compression) with room for the
// report with the first three of them.
struct Over_Limit {
    json report;
    json firstThree;
    std::size_t limit = 0;
};

Over_Limit overLimit(bool active)
{
    json events = json::array();
    for (int n = 1; n <= 6; ++n) {
        events.push_back({{"IsActive", active}, {"UUID", "e-" + std::to_string(n)}, {"Name", std::string(40, 'x')}});
    }
    Over_Limit over;
    over.report = {{"RecordedEvents", events}, {"Serial", "S1"}};
    over.firstThree = over.report;
    json& kept = over.firstThree["RecordedEvents"];
    kept.erase(kept.begin() + 3, kept.end());
    const std::string properties = "version=v2&compressed=false&type=recorded";
    over.limit = properties.size() + over.firstThree.dump().size() + 10;
    return over;
}

} // namespace

// A forced report over the message limit goes with the oldest events that
// fit; once delivered only those leave the web service, and since events
// wait, the next scheduled report comes after the retry interval.
TEST_F(MainLoop, ForcedReportOverTheLimitCarriesTheOldestEventsAndTheRestFollowSoon)
{
    const Over_Limit over = overLimit(false);
    generator.text = over.report.dump();
    parts.messageLimit = over.limit;

    Main_Loop loop(parts);
    force("f-1", "none", true);
    loop.runOnce();
    ASSERT_EQ(cloud.messages.size(), 1u);
    EXPECT_EQ(cloud.messages[0].messageId, "f-1");
    EXPECT_EQ(json::parse(cloud.messages[0].payload), over.firstThree);
    EXPECT_TRUE(capture.has(LOG_INFO, "Report cut to the hub's message limit: it carries <3> events, <3> wait for the next."));

    confirm("f-1", 0);
    loop.runOnce();
    EXPECT_EQ(webService.writes, Writes({{"/events/e-1", "foo"}, {"/events/e-2", "foo"}, {"/events/e-3", "foo"}}));
    EXPECT_EQ(force("f-1", "none", true), "SUCCESS");

    expectReportAfterRetryInterval(loop);
    ASSERT_EQ(cloud.messages.size(), 2u);
    EXPECT_EQ(cloud.messages[1].messageId, "operational");
}

// The same forced report with active events removes none of them: a report
// soon after would carry them again, so the next comes at the period.
TEST_F(MainLoop, ForcedReportOverTheLimitThatRemovedNothingIsFollowedAtThePeriod)
{
    const Over_Limit over = overLimit(true);
    generator.text = over.report.dump();
    parts.messageLimit = over.limit;
    const time_t periodEnd = clock.seconds + 21600;

    Main_Loop loop(parts);
    force("f-1", "none", true);
    loop.runOnce();
    ASSERT_EQ(cloud.messages.size(), 1u);
    EXPECT_EQ(json::parse(cloud.messages[0].payload), over.firstThree);

    confirm("f-1", 0);
    loop.runOnce();
    EXPECT_TRUE(webService.writes.empty());
    EXPECT_EQ(force("f-1", "none", true), "SUCCESS");

    clock.seconds += 120;
    loop.runOnce();
    EXPECT_EQ(cloud.messages.size(), 1u);
    clock.seconds = periodEnd - 1;
    loop.runOnce();
    EXPECT_EQ(cloud.messages.size(), 1u);
    clock.seconds = periodEnd;
    loop.runOnce();
    ASSERT_EQ(cloud.messages.size(), 2u);
    EXPECT_EQ(cloud.messages[1].messageId, "operational");
}

namespace {

// The service's meeting of commands and reports: the command table in a real
// cloud object over the hub fake, its worker and the main loop sharing the
// real operational scheduler. Its period reads 0, so every report is forced.
class ForcedUploadCommands : public Cloud_Test {
protected:
    ForcedUploadCommands()
    {
        pipeline.setGenerator(&generator);
        pipeline.setValidator(&reportValidator);
        generator.text = kValid;
        const char* period = "/data/Telemetry/OperationalDataUploadIntervalSeconds";
        schedulers.operational.reader.answer(period, 0, "0");
        schedulers.operational.scheduler->updatePeriod();

        parts.publisher = &publisher;
        schedulers.addTo(parts);
        parts.operationalPipeline = &pipeline;
        parts.twinPipeline = &twinPipeline;
        parts.schemaValidator = &schemaValidator;
        parts.syncReportedTwin = [](Report_Document&) {};
        parts.syncClock = [] {};

        Command_Environment environment;
        environment.webService = {web.host(), web.port()};
        azure.addObserver(&publisher);
        registerCloudCommands(azure, schedulers.operational.scheduler.get(), &connector, environment);
        EXPECT_EQ(azure.connect(0), 0);
    }
    // The cloud's worker goes before the scheduler its table points at.
    ~ForcedUploadCommands() override { cloud.reset(); }

    static std::string uploadHours(const std::string& uuid)
    {
        return json{{"metadata", {{"message_UUID", uuid}}}, {"command", "UPLOAD_HOURS"}}.dump();
    }

    // Waits until the worker has slept four more times: two rounds of a queue
    // of two commands (the service's worker makes about five a second), or polls.
    void letTheWorkerGoRound()
    {
        const std::size_t before = sleeper.requests().size();
        ASSERT_TRUE(eventually([&] { return sleeper.requests().size() >= before + 4; }));
    }

    std::size_t reports() const
    {
        std::size_t count = 0;
        for (const Fake_Hub_Event& event : hub.events()) {
            count += event.message.property("type") == "recorded" ? 1 : 0;
        }
        return count;
    }

    // The answers that end the command uuid: SUCCESS or FAILURE.
    std::vector<json> finalAnswers(const std::string& uuid) const
    {
        std::vector<json> answers;
        for (const Fake_Hub_Event& event : hub.events()) {
            if (event.message.property("type") != "commandack") {
                continue;
            }
            const json answer = json::parse(json::parse(event.message.body())["data"].get<std::string>());
            if (answer["metadata"]["message_UUID"] == uuid && answer["status"] != "COMMAND_STATUS_RECEIVED" &&
                answer["status"] != "COMMAND_STATUS_WAIT") {
                answers.push_back(answer);
            }
        }
        return answers;
    }

    Azure_Cloud& azure = makeCloud();
    Loop_Schedulers schedulers;
    Json_Vali validator;
    Schema_Validator schemaValidator{kSchema, &validator};
    Validate_JSON_Interactor reportValidator{kSchema, &validator};
    Scripted_Generator generator;
    Report_Document pipeline;
    Report_Document twinPipeline;
    Publish_Report_Interactor publisher{&azure};
    Recording_Observer connector;
    Main_Loop_Parts parts;
};

} // namespace

// Two UPLOAD_HOURS commands queued together, the worker going round its queue
// between passes of the main loop: each command gets one answer of its own,
// after one forced report each, and nothing more is sent afterwards.
TEST_F(ForcedUploadCommands, TwoQueuedTogetherEndWithOneAnswerAndOneReportEach)
{
    Main_Loop loop(parts);
    ASSERT_EQ(hub.deliverMessage(Hub_Message::createFromString(uploadHours("hours-1"))),
              Hub_Message_Disposition::ACCEPTED);
    ASSERT_EQ(hub.deliverMessage(Hub_Message::createFromString(uploadHours("hours-2"))),
              Hub_Message_Disposition::ACCEPTED);

    const auto answered = [this] { return !finalAnswers("hours-1").empty() && !finalAnswers("hours-2").empty(); };
    int passes = 0;
    for (; passes < 30 && !answered(); ++passes) {
        ASSERT_NO_FATAL_FAILURE(letTheWorkerGoRound());
        loop.runOnce();
        hub.confirmAll(Hub_Confirmation::OK);
    }
    for (int more = 0; more < 5; ++more) {
        ASSERT_NO_FATAL_FAILURE(letTheWorkerGoRound());
        loop.runOnce();
    }
    EXPECT_LE(reports(), 2u) << "after " << passes << " passes";
    for (const char* uuid : {"hours-1", "hours-2"}) {
        SCOPED_TRACE(uuid);
        const std::vector<json> answers = finalAnswers(uuid);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]["StatusDetail"], "COMMAND_STATUS_DETAIL_PAYLOAD_SENT") << answers[0].dump();
    }
}
