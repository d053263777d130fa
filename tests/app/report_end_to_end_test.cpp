// One operational report, composed as the service composes it, through the
// whole pipeline against the local web service: generation from the served
// parameters and events, validation against a schema with a "file://" reference,
// mediation of a non-conforming event, compression, publishing, and after
// delivery the removal of the report's events.

#include <gtest/gtest.h>

#include <cstdio>
#include <syslog.h>

#include <nlohmann/json.hpp>

#include "app/event_uuid_remover.h"
#include "app/filter_operational_events.h"
#include "app/json_uuid_scanner.h"
#include "app/operational_report_composition.h"
#include "app/publish_report_interactor.h"
#include "app/remove_resource_uuid.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/ws_parameters.h"
#include "foundation/zlib_compression.h"
#include "tests/app/fake_device.h"
#include "tests/app/fake_file_put.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;

namespace {

const char* kSchema = R"({
  "type": "object",
  "required": ["Serial#", "BoardId#", "CreatedDateTime", "RecordedEvents"],
  "allOf": [{"$ref": "file://EVENTS"}],
  "properties": {
    "Serial#": {"type": "string"}, "BoardId#": {"type": "string"},
    "CreatedDateTime": {"type": "string"}, "Connection": {"type": "object"},
    "MachineMeter": {"type": "integer"}, "FilesStoredOnDevice": {"type": "integer"},
    "Hours": {"type": "number"}
  }
})";

// The event definitions live in their own file, as on the board.
const char* kEventsSchema = R"({
  "properties": {
    "RecordedEvents": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["UUID", "Name", "IsActive"],
        "properties": {
          "UUID": {"type": "string"}, "Name": {"type": "string"}, "IsActive": {"type": "boolean"}
        }
      }
    }
  }
})";

json event(const std::string& uuid, const json& name, bool active)
{
    return {{"UUID", uuid}, {"Name", name}, {"IsActive", active}};
}

const json kEvents = {event("e-1", "Door open", false), event("e-2", 17, false), event("e-3", "Low oil", true)};

// The operational report as the service composes it, over a local web service
// serving kEvents (e-2 does not conform) and a schema whose event definitions
// live in their own file.
class ReportEndToEnd : public ::testing::Test {
protected:
    ReportEndToEnd()
    {
        std::string schema = kSchema;
        eventsSchemaPath = dir.write("events.json", kEventsSchema);
        schema.replace(schema.find("EVENTS"), 6, eventsSchemaPath);
        schemaPath = dir.write("schema.json", schema);

        service.setData("/parameters", {{"General", {{"MachineMeter", "1234"}, {"Serial", "SN-7"}}},
                                        {"Hours", 12.5}});
        service.setData("/events", {{"RecordedEvents", kEvents}});

        identity.setSerial("SN-7");
        identity.setBoardId("BOARD-1");
    }

    Log_Capture capture;
    Temp_Dir dir;
    std::string eventsSchemaPath;
    std::string schemaPath;
    Fake_Web_Service service;
    Fake_Report_Devices fakes;
    Device_Identity identity{"neloApp"};
};

} // namespace

TEST_F(ReportEndToEnd, GeneratedMediatedCompressedPublishedAndItsEventsRemoved)
{
    const json& events = kEvents;
    Operational_Schema operationalSchema(schemaPath);
    Operational_Report_Composition composition(identity, Web_Service_Address{service.host(), service.port()},
                                               operationalSchema, fakes.devices);
    Report_Document report = composition.document();

    // Generation: the served data, merged and cut down to the schema's members.
    ASSERT_EQ(report.generate(), 0);
    const Report_Document asGenerated = report;
    const json generated = json::parse(report.getData());
    EXPECT_EQ(generated["Serial#"], "SN-7");
    EXPECT_EQ(generated["MachineMeter"], 1234);
    EXPECT_EQ(generated["Hours"], 12.5);
    EXPECT_EQ(generated["RecordedEvents"], events);
    EXPECT_EQ(generated["Connection"],
              json({{"ICCID", "8901"}, {"IMEI", "3520"}, {"SignalStrengthDbm", {{"Current", -80}}}, {"Type", ""}}));
    EXPECT_FALSE(generated.contains("General"));

    // Validation fails on event e-2; mediation drops it and the report passes.
    EXPECT_EQ(report.validate(), -1);
    const Schema_Validator schemaValidator = operationalSchema.forEventFilter();
    EXPECT_EQ(filterOperationalEvents(schemaValidator, report), 1);
    EXPECT_TRUE(capture.has(LOG_CRIT, "Removing non-conforming event <" + events[1].dump() + ">"));
    EXPECT_EQ(report.validate(), 0);
    const std::string mediated = report.getData();
    EXPECT_EQ(json::parse(mediated)["RecordedEvents"], json({events[0], events[2]}));

    // Compression: the zlib stream of the mediated report.
    ASSERT_EQ(report.compress("ZLIB"), 0);
    Zlib_Compression zlib;
    std::string inflated = report.getData();
    ASSERT_EQ(zlib.decompress(inflated), 0);
    EXPECT_EQ(inflated, mediated);

    // Publishing and delivery.
    Fake_File_Put cloud;
    Publish_Report_Interactor publisher(&cloud);
    std::string messageId = "operational";
    ASSERT_EQ(publisher.publish("version=v2&compressed=true&type=recorded", report.getData(), messageId), 0);
    Observer_Argument confirmation;
    confirmation.set(Send_Confirmation("operational", 0));
    publisher.update(nullptr, &confirmation);
    ASSERT_EQ(publisher.getStatus("operational"), 0);

    // Removal works on the report as generated: the event dropped by mediation
    // goes too; the active one stays.
    Curl_Data_Transfer transfer;
    WS_Parameters eventsResource(service.host(), service.port(), &transfer, WS_RESOURCE_EVENTS, "/data");
    Json_UUID_Scanner uuidScanner;
    Remove_Resource_UUID remover(&eventsResource);
    Event_UUID_Remover eventRemover(&uuidScanner, &remover);
    EXPECT_EQ(eventRemover.removeEvents(asGenerated), 2);
    const auto posts = service.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].path, "/events/e-1/update");
    EXPECT_EQ(posts[0].body, R"({"value":"foo"})");
    EXPECT_EQ(posts[1].path, "/events/e-2/update");
}

// The event filter takes the errors of the validation that has just failed
// from the pipeline's own validator: it needs neither a second validation nor
// the schema's files, which are gone by then.
TEST_F(ReportEndToEnd, MediationTakesTheErrorsOfTheValidationThatJustFailed)
{
    Operational_Schema operationalSchema(schemaPath);
    Operational_Report_Composition composition(identity, Web_Service_Address{service.host(), service.port()},
                                               operationalSchema, fakes.devices);
    Report_Document report = composition.document();
    const Schema_Validator schemaValidator = operationalSchema.forEventFilter();

    ASSERT_EQ(report.generate(), 0);
    ASSERT_EQ(report.validate(), -1);
    ASSERT_EQ(std::remove(eventsSchemaPath.c_str()), 0);
    EXPECT_EQ(filterOperationalEvents(schemaValidator, report), 1);
    EXPECT_TRUE(capture.has(LOG_CRIT, "Removing non-conforming event <" + kEvents[1].dump() + ">"));
    EXPECT_EQ(json::parse(report.getData())["RecordedEvents"], json({kEvents[0], kEvents[2]}));
}

// The timestamp, the parameters part and the machine meter read the machine
// parameters once per report, and each report reads them afresh.
TEST_F(ReportEndToEnd, EachReportReadsTheParametersOnceAndAfresh)
{
    Operational_Schema operationalSchema(schemaPath);
    Operational_Report_Composition composition(identity, Web_Service_Address{service.host(), service.port()},
                                               operationalSchema, fakes.devices);
    Report_Document report = composition.document();

    for (const char* meter : {"1234", "99"}) {
        SCOPED_TRACE(meter);
        service.setData("/parameters", {{"General", {{"MachineMeter", meter}}}, {"Hours", 12.5}});
        const std::size_t parameterGets = service.getsOf("/parameters");
        const std::size_t eventGets = service.getsOf("/events");
        ASSERT_EQ(report.generate(), 0);
        EXPECT_EQ(service.getsOf("/parameters"), parameterGets + 1);
        EXPECT_EQ(service.getsOf("/events"), eventGets + 1);
        const json generated = json::parse(report.getData());
        EXPECT_EQ(generated["MachineMeter"], std::stoi(meter));
        EXPECT_EQ(generated["RecordedEvents"], kEvents);
    }
}
