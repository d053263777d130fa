/*
 * Tests the event UUID remover, built from the real JSON scanner and a resource remover over a
 * fake settings writer. It checks which entries of a report's RecordedEvents array get deleted and
 * how refused writes are counted and logged. It also checks which reports return -1 without any
 * write. The fixture wraps each raw report string in a Report_Document before calling
 * removeEvents.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "app/event_uuid_remover.h"
#include "app/json_uuid_scanner.h"
#include "app/remove_resource_uuid.h"
#include "tests/support/fake_settings.h"
#include "tests/support/log_capture.h"

namespace {

class EventUuidRemover : public ::testing::Test {
protected:
    int removeEvents(const std::string& report)
    {
        // Only the data is set, so the remover sees exactly the text given.
        Report_Document document;
        document.setData(report);
        return remover.removeEvents(document);
    }

    Log_Capture capture;
    Fake_Settings_Writer writer;
    Json_UUID_Scanner scanner;
    Remove_Resource_UUID resource{&writer};
    Event_UUID_Remover remover{&scanner, &resource};
};

using Writes = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST_F(EventUuidRemover, DeletesOnlyInactiveEventsWithAStringUuid)
{
    // Only e-1 and e-9 qualify. Every other entry lacks a string UUID, lacks IsActive, has it
    // true, or has it as a string or number instead of boolean false. The plain string entry is
    // skipped without ending the scan.
    const int removed = removeEvents(R"({"RecordedEvents":[
        {"UUID":"e-1","IsActive":false},
        {"UUID":"e-2","IsActive":true},
        {"IsActive":false},
        {"UUID":7,"IsActive":false},
        {"UUID":"e-5"},
        {"UUID":"e-6","IsActive":"false"},
        {"UUID":"e-7","IsActive":0},
        "not an event",
        {"UUID":"e-9","IsActive":false}]})");
    EXPECT_EQ(removed, 2);
    // Each deletion writes the event's path under /events, in scan order.
    EXPECT_EQ(writer.writes, (Writes{{"/events/e-1", "foo"}, {"/events/e-9", "foo"}}));
}

TEST_F(EventUuidRemover, RefusedDeletionIsLoggedAndTheScanGoesOn)
{
    writer.refusals["/events/e-1"] = "WS error: \"no such event\"";
    const int removed = removeEvents(
        R"({"RecordedEvents":[{"UUID":"e-1","IsActive":false},{"UUID":"e-2","IsActive":false}]})");
    EXPECT_EQ(removed, 1);
    // The refused write is still recorded, so two writes are seen while removed counts only the
    // accepted one.
    EXPECT_EQ(writer.writes.size(), 2u);
    EXPECT_TRUE(capture.has(LOG_ERR, "Write event failed: <WS error: \"no such event\">"));
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to remove UUID."));
}

TEST_F(EventUuidRemover, ReportsWithoutAnEventListAreRefused)
{
    // An object without the key, a RecordedEvents that is an object, a top-level array and a bare
    // number all yield -1 with an info log.
    for (const char* report : {R"({"Serial#":"1"})", R"({"RecordedEvents":{}})", "[1,2]", "7"}) {
        SCOPED_TRACE(report);
        capture.clear();
        EXPECT_EQ(removeEvents(report), -1);
        EXPECT_TRUE(capture.has(LOG_INFO, "UUID scan didn't find valid recorded events key."));
    }
    EXPECT_TRUE(writer.writes.empty());
}

TEST_F(EventUuidRemover, UnparsableReportIsRefused)
{
    // The log carries the report text followed by the parser's error id and byte offset.
    EXPECT_EQ(removeEvents("{\"RecordedEvents\":["), -1);
    EXPECT_TRUE(capture.contains(
        "Failed to parse report document for uuid scan <{\"RecordedEvents\":[>. Id: 101, At byte: "));
    EXPECT_EQ(removeEvents(""), -1);
    // A number too large for a double is a parse failure of its own kind.
    EXPECT_EQ(removeEvents(R"({"RecordedEvents":[{"UUID":"e-1","IsActive":false,"Value":1e999}]})"), -1);
    EXPECT_TRUE(capture.contains("Failed to parse report document for uuid scan <"));
    EXPECT_TRUE(writer.writes.empty());
}
