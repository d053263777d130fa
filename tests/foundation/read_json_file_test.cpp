#include <gtest/gtest.h>

#include <syslog.h>

#include "foundation/read_json_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

const char* kConfig = R"({"primary":{"endpoint":"hub-a.example","port":8883,"scopes":["s1","s2"]},
                          "name":"Zoë","flag":true})";

struct Pointer_Case {
    const char* pointer;
    int result;
    const char* value;
};

} // namespace

TEST(ReadJsonFile, ReadsValuesByPointer)
{
    Temp_Dir dir;
    const std::string path = dir.write("config.json", kConfig);
    // Strings come out bare, numbers and booleans as their text, and arrays and objects as compact
    // JSON. Empty pointer segments are skipped, and an empty pointer gives the whole document with
    // sorted keys. An array index fails, as does a path through a string or to a missing member.
    const Pointer_Case cases[] = {
        {"/primary/endpoint", 0, "hub-a.example"},
        {"/primary/port", 0, "8883"},
        {"/flag", 0, "true"},
        {"/name", 0, "Zoë"},
        {"/primary/scopes", 0, "[\"s1\",\"s2\"]"},
        {"//primary///endpoint/", 0, "hub-a.example"},
        {"", 0, R"({"flag":true,"name":"Zoë","primary":{"endpoint":"hub-a.example","port":8883,"scopes":["s1","s2"]}})"},
        {"/primary/scopes/0", -1, "untouched"},
        {"/primary/endpoint/x", -1, "untouched"},
        {"/secondary", -1, "untouched"},
    };
    Read_Json_File reader(path, "");
    for (const Pointer_Case& entry : cases) {
        SCOPED_TRACE(entry.pointer);
        reader.setPointer(entry.pointer);
        std::string value = "untouched";
        EXPECT_EQ(reader.read(value), entry.result);
        EXPECT_EQ(value, entry.value);
    }
}

TEST(ReadJsonFile, MissingMemberNamesTheSegmentAndTheFile)
{
    Temp_Dir dir;
    const std::string path = dir.write("config.json", kConfig);
    Log_Capture capture;
    Read_Json_File reader(path, "/primary/scopes/0");
    std::string value;
    EXPECT_EQ(reader.read(value), -1);
    // The error names only the segment that failed, "0", not the whole pointer; an info line notes
    // that the file was opened.
    EXPECT_TRUE(capture.has(LOG_ERR, "JSON pointer path <0> not found in JSON file <" + path + ">"));
    EXPECT_TRUE(capture.has(LOG_INFO, "Opened json file: " + path));
}

TEST(ReadJsonFile, UnreadableOrEmptyDocumentsFailWithoutThrowing)
{
    Temp_Dir dir;
    const std::string missing = dir.file("missing.json");
    const std::string broken = dir.write("broken.json", "{\"a\": [1, 2");
    const std::string empty = dir.write("empty.json", "");
    const std::string null = dir.write("null.json", "null");

    Log_Capture capture;
    // A missing file, a truncated document, an empty file, a file holding null and a directory
    // each fail with -1, and none of them throws.
    for (const std::string& path : {missing, broken, empty, null, dir.path()}) {
        SCOPED_TRACE(path);
        Read_Json_File reader(path, "");
        std::string value = "untouched";
        EXPECT_EQ(reader.read(value), -1);
        EXPECT_EQ(value, "untouched");
    }
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to open json file: " + missing));
    // Only the start of the message is matched, because the byte position follows it.
    EXPECT_TRUE(capture.contains("Failed to parse JSON file. Id: 101, At byte: "));
    EXPECT_TRUE(capture.has(LOG_ERR, "Null json pointer after parse"));
}

TEST(ReadJsonFile, InlinesPropertiesOfReferencedSchemaFiles)
{
    Temp_Dir dir;
    const std::string events = dir.write("events.json", R"({"properties":{"RecordedEvents":{"type":"array"},
                                                             "Shared":{"type":"string","maxLength":3}}})");
    const std::string identity = dir.write("identity.json", R"({"properties":{"Serial#":{"type":"string"},
                                                                 "Shared":{"type":"integer"}}})");
    const std::string noProperties = dir.write("plain.json", R"({"type":"object"})");
    // The schema mixes a file reference, a local reference, a non-object entry, a referenced file
    // without properties and, under oneOf, a reference to a missing file; the read still succeeds.
    const std::string schema = dir.write("schema.json", R"({
        "type": "object",
        "properties": {"Own": {"type": "number"}, "Shared": {"description": "kept", "type": "null"}},
        "allOf": [{"$ref": "file://)" + events + R"("}, {"$ref": "#/definitions/x"}, 42],
        "anyOf": [{"$ref": "file://)" + identity + R"("}, {"$ref": "file://)" + noProperties + R"("}],
        "oneOf": [{"$ref": "file:///does/not/exist.json"}]
    })");

    Read_Json_File reader(schema, "/properties");
    std::string value;
    ASSERT_EQ(reader.read(value), 0);
    const nlohmann::json properties = nlohmann::json::parse(value);
    // Worked merge for "Shared": events.json gives type string with maxLength 3, then
    // identity.json gives type integer. The result keeps the schema's own description and takes
    // only identity.json's type, so maxLength does not appear.
    const nlohmann::json expected = {
        {"Own", {{"type", "number"}}},
        {"RecordedEvents", {{"type", "array"}}},
        {"Serial#", {{"type", "string"}}},
        // The later reference wins, merged member by member into the schema's own.
        {"Shared", {{"description", "kept"}, {"type", "integer"}}},
    };
    EXPECT_EQ(properties, expected);

    reader.setPointer("/allOf");
    ASSERT_EQ(reader.read(value), 0);
    // allOf still has its three entries, so referenced properties are copied into properties and
    // the references themselves stay in place.
    EXPECT_EQ(nlohmann::json::parse(value).size(), 3u);
}

TEST(ReadJsonFile, BrokenReferenceFailsTheWholeRead)
{
    Temp_Dir dir;
    const std::string broken = dir.write("broken.json", "{\"properties\":");
    const struct {
        std::string reference;
        std::string message;
    } cases[] = {
        {"file://" + dir.file("missing.json"), "Failed to open $ref json file"},
        {"file://", "Failed to open $ref json file"}, // no path at all
        {"file://" + broken, "Failed to parse $ref JSON file. Id: 101, At byte: "},
    };
    // Under allOf, a missing file, an empty path or a truncated document each fail the whole read
    // with -1 and leave the value unchanged.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.reference);
        const std::string schema =
            dir.write("schema.json", R"({"properties":{},"allOf":[{"$ref":")" + entry.reference + R"("}]})");
        Log_Capture capture;
        Read_Json_File reader(schema, "");
        std::string value = "untouched";
        EXPECT_EQ(reader.read(value), -1);
        EXPECT_EQ(value, "untouched");
        EXPECT_TRUE(capture.contains(entry.message));
    }
}
