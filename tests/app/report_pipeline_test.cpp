/*
 * Tests how Operational_Report_Pipeline and Twin_Report_Pipeline turn a set of fake sources into
 * one JSON report, and what validate and compress then do with it. The fixture writes a schema
 * file and a referenced file into a temporary directory, and gives each source a fixed fragment or
 * settings answer. Pipelines are built first; document() then yields a Report_Document whose
 * generate() asks every source again. The tests check which keys are kept, how parts that fail
 * later are filled, how validation and compression behave, and what happens when the schema file
 * cannot be read.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "app/operational_report_pipeline.h"
#include "app/twin_report_pipeline.h"
#include "foundation/json_vali.h"
#include "tests/app/fake_device.h"
#include "tests/support/fake_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;

namespace {

// Returns a constant time, so CreatedDateTime in the expected report can be compared as exact
// text.
class Fixed_Time : public Current_Time_Iface {
public:
    std::string getTimestamp() override { return "2024-03-05T14:07:09Z"; }
};

class Marking_Compression : public Report_Compression_Iface {
public:
    int compress(std::string& payload) override
    {
        // The "Z:" prefix lets a test see that compression ran over the whole payload and was
        // stored back into the report.
        payload = "Z:" + payload;
        return 0;
    }
};

// The report's members; "Connection" is defined in a referenced file.
const char* kSchema = R"({
  "type": "object",
  "allOf": [{"$ref": "file://CONNECTION"}],
  "required": ["Serial#"],
  "properties": {
    "Serial#": {"type": "string"}, "BoardId#": {"type": "string"},
    "CreatedDateTime": {"type": "string"}, "BaseStations": {"type": "array"},
    "WifiAccessPoints": {"type": "array"}, "RecordedEvents": {"type": "array"},
    "FilesStoredOnDevice": {"type": "integer"}, "MachineMeter": {"type": "integer"},
    "Hours": {"type": "number"}
  }
})";
// The referenced file adds the Connection property; the last test checks that it ends up inside
// the schema given to the validator.
const char* kConnectionSchema = R"({"properties": {"Connection": {"type": "object"}}})";

class ReportPipeline : public ::testing::Test {
protected:
    ReportPipeline()
        : network(nullptr, nullptr, nullptr, nullptr, nullptr)
    {
        const std::string connection = dir.write("connection.json", kConnectionSchema);
        std::string schema = kSchema;
        // Ten is the length of the placeholder "CONNECTION", so the $ref afterwards names the real
        // file in the temporary directory.
        schema.replace(schema.find("CONNECTION"), 10, connection);
        dir.write("schema.json", schema);

        identity.setSerial("SN-1");
        identity.setBoardId("B1");
        cell.fragment = R"({"BaseStations":[{"cellId":7}]})";
        wifi.fragment = R"({"WifiAccessPoints":[{"macAddress":"aa"}]})";
        // This fragment and the next both carry "Connection"; the report merges them into one
        // object rather than letting the later one win.
        strength.fragment = R"({"Connection":{"SignalStrengthDbm":{"Current":-71}}})";
        ident.fragment = R"({"Connection":{"ICCID":"8901","IMEI":"3520"}})";
        parameters.setPointer("/data");
        // "Unlisted" is not a schema property, so it is read here but never appears in the
        // generated report.
        parameters.answer("/data", 0, R"({"Hours":12.5,"Unlisted":1})");
        events.setPointer("/data");
        events.answer("/data", 0, R"({"RecordedEvents":[{"UUID":"e-1"}]})");
        // The meter is read as the text "42" and appears in the report as the integer 42.
        meter.answer("/data/General/MachineMeter", 0, "42");

        sources.clock = &clock;
        sources.cellScanner = &cell;
        sources.wifiScanner = &wifi;
        sources.signalStrength = &strength;
        sources.modemIdent = &ident;
        sources.parameters = &parameters;
        sources.events = &events;
        sources.machineMeter = &meter;
        sources.counter = &counter;
        sources.network = &network;
        sources.schemaPath = dir.file("schema.json");
        sources.scanner = &scanner;
        sources.validator = &vali;
        sources.compression = &compression;
    }

    Log_Capture capture;
    Temp_Dir dir;
    Device_Identity identity{"neloApp"};
    Fixed_Time time;
    Get_Current_Time clock{&time};
    Fake_Location cell;
    Fake_Location wifi;
    Fake_Signal_Strength strength;
    Fake_Modem_Ident ident;
    Fake_Settings_Reader parameters;
    Fake_Settings_Reader events;
    Fake_Settings_Reader meter;
    Archive_Counter counter;
    Get_Network_Interactor network;
    Json_Scanner scanner;
    Json_Vali vali;
    Marking_Compression compression;
    Operational_Report_Sources sources;
};

} // namespace

TEST_F(ReportPipeline, OperationalReportMergesThePartsTheSchemaNames)
{
    Operational_Report_Pipeline pipeline(identity, sources);
    // The pipeline's constructor has already asked each source once, so the counts below start at
    // one before any report exists.
    Report_Document report = pipeline.document();
    // Each source was asked once while the pipeline was built ...
    EXPECT_EQ(cell.calls, 1);
    EXPECT_EQ(ident.calls, 1);
    EXPECT_EQ(parameters.reads, 1);

    ASSERT_EQ(report.generate(), 0);
    // ... and again for the report.
    EXPECT_EQ(cell.calls, 2);
    EXPECT_EQ(events.reads, 2);
    const json expected = {
        {"Serial#", "SN-1"},
        {"BoardId#", "B1"},
        {"CreatedDateTime", "2024-03-05T14:07:09Z"},
        {"BaseStations", {{{"cellId", 7}}}},
        {"WifiAccessPoints", {{{"macAddress", "aa"}}}},
        // three parts, one object
        {"Connection",
         {{"SignalStrengthDbm", {{"Current", -71}}}, {"ICCID", "8901"}, {"IMEI", "3520"}, {"Type", ""}}},
        {"Hours", 12.5},
        {"RecordedEvents", {{{"UUID", "e-1"}}}},
        {"FilesStoredOnDevice", 0},
        {"MachineMeter", 42},
    };
    EXPECT_EQ(report.getData(), expected.dump()); // "Unlisted" is not in the schema
    EXPECT_EQ(report.validate(), 0);

    // The rejected name leaves the data untouched, which is why the payload below carries a single
    // "Z:" prefix.
    EXPECT_EQ(report.compress("zlib"), -1); // names match exactly
    EXPECT_EQ(report.compress("ZLIB"), 0);
    EXPECT_EQ(report.getData(), "Z:" + expected.dump());
}

TEST_F(ReportPipeline, PartFailingLaterContributesItsFirstText)
{
    Operational_Report_Pipeline pipeline(identity, sources);
    wifi.result = -1; // failed when the pipeline was built: nothing to stand in
    Report_Document report = pipeline.document();
    ident.result = -1;
    parameters.answer("/data", -1, "Connection refused");
    events.answer("/data", 0, R"({"RecordedEvents":[]})");
    wifi.result = 0;

    // Here the identity and parameter reads fail, yet the report still holds IMEI 3520 and Hours
    // 12.5, the texts first read when the pipeline was built.
    ASSERT_EQ(report.generate(), 0);
    const json generated = json::parse(report.getData());
    EXPECT_EQ(generated["Connection"]["IMEI"], "3520");
    EXPECT_EQ(generated["Hours"], 12.5);
    EXPECT_EQ(generated["RecordedEvents"], json::array());
    EXPECT_EQ(generated["WifiAccessPoints"], json({{{"macAddress", "aa"}}}));

    // A report generated while the Wi-Fi scan fails again has no Wi-Fi part.
    wifi.result = -1;
    // Wi-Fi has no earlier successful text to fall back on, so a failing scan drops its key
    // entirely.
    ASSERT_EQ(report.generate(), 0);
    EXPECT_FALSE(json::parse(report.getData()).contains("WifiAccessPoints"));
}

TEST_F(ReportPipeline, UnreadableSchemaLeavesNoValidatorAndNoReport)
{
    sources.schemaPath = dir.file("missing.json");
    Operational_Report_Pipeline pipeline(identity, sources);
    Report_Document report = pipeline.document();
    // With no schema there is no validator, so validate and generate both return -1 and the report
    // stays empty.
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to get schema <>"));
    EXPECT_EQ(report.validate(), -1);
    EXPECT_EQ(report.generate(), -1);
    EXPECT_TRUE(report.noData());
}

TEST_F(ReportPipeline, InvalidReportFailsValidation)
{
    Operational_Report_Pipeline pipeline(identity, sources);
    Report_Document report = pipeline.document();
    // A non-numeric meter and a string for Hours break the schema's types; generate still
    // succeeds, and only validate rejects them.
    meter.answer("/data/General/MachineMeter", 0, "x");
    parameters.answer("/data", 0, R"({"Hours":"many"})");
    ASSERT_EQ(report.generate(), 0);
    EXPECT_EQ(report.validate(), -1);
}

TEST_F(ReportPipeline, TwinReportHasTwoPartsAndNoCompressor)
{
    Fake_Settings_Reader images;
    images.setPointer("/data");
    images.answer("/data", 0, R"({"image":[{"name":"hmi"}]})");
    dir.write("twin.json",
              R"({"type":"object","properties":{"Hours":{"type":"number"},"image":{"type":"array"}}})");
    // The twin pipeline merges only the parameters and images, keeping the schema's keys, so
    // "Unlisted" is dropped here as well.
    Twin_Report_Pipeline pipeline({&parameters, &images, dir.file("twin.json"), &scanner, &vali});
    Report_Document twin = pipeline.document();
    ASSERT_EQ(twin.generate(), 0);
    EXPECT_EQ(twin.getData(), R"({"Hours":12.5,"image":[{"name":"hmi"}]})");
    EXPECT_EQ(twin.validate(), 0);
    // The twin pipeline is given no compressor, so every compression name fails.
    EXPECT_EQ(twin.compress("ZLIB"), -1);

    Twin_Report_Pipeline broken({&parameters, &images, dir.file("none.json"), &scanner, &vali});
    // Only the log is checked here; building the document is what reports the unreadable twin
    // schema.
    broken.document();
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to get Twin schema <>"));
}

TEST_F(ReportPipeline, SchemaValidatorCarriesTheSchemaWithItsReferences)
{
    Read_Json_File schemaFile(dir.file("schema.json"), "");
    const Schema_Validator validator = buildSchemaValidator(schemaFile, &vali);
    // The validator pointer is passed through as given, and the schema text has the referenced
    // file's properties merged in.
    EXPECT_EQ(validator.validator, &vali);
    EXPECT_TRUE(json::parse(validator.schema)["properties"].contains("Connection"));

    Read_Json_File missing(dir.file("missing.json"), "");
    const Schema_Validator empty = buildSchemaValidator(missing, &vali);
    // An unreadable file gives an empty schema and logs the error, rather than throwing.
    EXPECT_EQ(empty.schema, "");
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to get schema <>"));
}
