// One operational report through the whole pipeline against the local web
// service: generation from the served parameters and events, validation
// against a schema with a "file://" reference, mediation of a non-conforming
// event, compression, publishing, and after delivery the removal of the
// report's events.

#include <gtest/gtest.h>

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "app/event_uuid_remover.h"
#include "app/filter_operational_events.h"
#include "app/json_uuid_scanner.h"
#include "app/publish_report_interactor.h"
#include "app/remove_resource_uuid.h"
#include "tests/app/fake_file_put.h"
#include "tests/app/operational_report_rig.h"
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

} // namespace

TEST(ReportEndToEnd, GeneratedMediatedCompressedPublishedAndItsEventsRemoved)
{
    Log_Capture capture;
    Temp_Dir dir;
    std::string schema = kSchema;
    schema.replace(schema.find("EVENTS"), 6, dir.write("events.json", kEventsSchema));
    const std::string schemaPath = dir.write("schema.json", schema);

    Fake_Web_Service service;
    service.setData("/parameters", {{"General", {{"MachineMeter", "1234"}, {"Serial", "SN-7"}}},
                                    {"Hours", 12.5}});
    const json events = {event("e-1", "Door open", false), event("e-2", 17, false),
                         event("e-3", "Low oil", true)};
    service.setData("/events", {{"RecordedEvents", events}});

    Operational_Report_Rig rig(service, schemaPath);
    Report_Document report = rig.pipeline.document();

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
    Read_Json_File schemaFile(schemaPath, "");
    const Schema_Validator schemaValidator = buildSchemaValidator(schemaFile, &rig.vali);
    EXPECT_EQ(filterOperationalEvents(schemaValidator, report), 1);
    EXPECT_TRUE(capture.has(LOG_CRIT, "Removing non-conforming event <" + events[1].dump() + ">"));
    EXPECT_EQ(report.validate(), 0);
    const std::string mediated = report.getData();
    EXPECT_EQ(json::parse(mediated)["RecordedEvents"], json({events[0], events[2]}));

    // Compression: the zlib stream of the mediated report.
    ASSERT_EQ(report.compress("ZLIB"), 0);
    std::string inflated = report.getData();
    ASSERT_EQ(rig.zlib.decompress(inflated), 0);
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
    Json_UUID_Scanner uuidScanner;
    Remove_Resource_UUID remover(&rig.eventsResource);
    Event_UUID_Remover eventRemover(&uuidScanner, &remover);
    EXPECT_EQ(eventRemover.removeEvents(asGenerated), 2);
    const auto posts = service.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].path, "/events/e-1/update");
    EXPECT_EQ(posts[0].body, R"({"value":"foo"})");
    EXPECT_EQ(posts[1].path, "/events/e-2/update");
}
