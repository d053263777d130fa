/*
 * Tests filterOperationalEvents, which takes a schema validator's error contexts and deletes the
 * RecordedEvents entries they point at. The fixture validates against a small schema through the
 * real Json_Vali. Scripted_Validator instead feeds chosen context strings, so malformed indices
 * can be tried. The cases check which events are removed and in what order, and that errors
 * outside the event list remove nothing. They also check that every unfilterable report or bad
 * index returns -1 and leaves the document text unchanged.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "app/filter_operational_events.h"
#include "foundation/json_vali.h"
#include "tests/support/log_capture.h"

using nlohmann::json;

namespace {

// Each event needs a string UUID and a string Name. Serial#, when present, must be a string, which
// allows an error that lies outside the event list.
const char* kSchema = R"({
  "type": "object",
  "properties": {
    "Serial#": {"type": "string"},
    "RecordedEvents": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["UUID", "Name"],
        "properties": {"UUID": {"type": "string"}, "Name": {"type": "string"}}
      }
    }
  }
})";

// Builds conforming event n, so expected arrays can be rebuilt and compared after filtering.
json event(int n)
{
    return {{"UUID", "e-" + std::to_string(n)}, {"Name", "event " + std::to_string(n)}};
}

json sixEvents()
{
    json events = json::array();
    for (int n = 0; n < 6; ++n) {
        events.push_back(event(n));
    }
    return events;
}

// A validator that names the given contexts.
class Scripted_Validator : public Validator_Iface {
public:
    explicit Scripted_Validator(std::vector<std::string> contexts) : contexts_(std::move(contexts)) {}
    // Every document fails, so the filter always goes on to ask for error contexts.
    int validate(const std::string&, const std::string&) override { return -1; }
    // Appends the scripted contexts to whatever the caller passed and returns the new total.
    int collectErrorContexts(const std::string&, const std::string&, std::vector<std::string>& contexts) override
    {
        contexts.insert(contexts.end(), contexts_.begin(), contexts_.end());
        return static_cast<int>(contexts.size());
    }

private:
    std::vector<std::string> contexts_;
};

class FilterOperationalEvents : public ::testing::Test {
protected:
    Log_Capture capture;
    Json_Vali vali;
    Schema_Validator validator{kSchema, &vali};
    Report_Document document;
};

} // namespace

TEST_F(FilterOperationalEvents, RemovesExactlyTheNonConformingEventsHighestFirst)
{
    json events = sixEvents();
    // Events 2 and 5 break the schema in different ways. The filter's result is the number of
    // events removed.
    events[2]["Name"] = 12;       // wrongly typed property
    events[5].erase("UUID");      // missing required member
    document.setData(json{{"Serial#", "1"}, {"RecordedEvents", events}}.dump());

    EXPECT_EQ(filterOperationalEvents(validator, document), 2);

    const json filtered = json::parse(document.getData());
    EXPECT_EQ(filtered["RecordedEvents"], json({event(0), event(1), event(3), event(4)}));
    EXPECT_EQ(filtered["Serial#"], "1");
    std::vector<std::string> removals;
    for (const auto& entry : capture.entries()) {
        if (entry.priority == LOG_CRIT) {
            removals.push_back(entry.message);
        }
    }
    // Index 5 is logged before index 2, so higher indices go first and an earlier removal cannot
    // shift the index of a later one.
    EXPECT_EQ(removals, (std::vector<std::string>{
                            "Removing non-conforming event <" + events[5].dump() + ">",
                            "Removing non-conforming event <" + events[2].dump() + ">"}));
    // After filtering, the report passes the same schema.
    EXPECT_EQ(vali.validate(kSchema, document.getData()), 0);
}

TEST_F(FilterOperationalEvents, ErrorsOutsideTheEventsRemoveNothing)
{
    // A numeric Serial# fails validation but points at no event, so the count is 0. The text is
    // still rewritten from parsed JSON, which sorts the keys and drops the spaces.
    document.setData(R"({ "Serial#": 5, "RecordedEvents": [ {"UUID":"e-0","Name":"event 0"} ] })");
    EXPECT_EQ(filterOperationalEvents(validator, document), 0);
    EXPECT_EQ(document.getData(), R"({"RecordedEvents":[{"Name":"event 0","UUID":"e-0"}],"Serial#":5})");
}

TEST_F(FilterOperationalEvents, ReportsThatCannotBeFilteredAreLeftAlone)
{
    const std::string conforming = json{{"RecordedEvents", sixEvents()}}.dump();
    // A missing list, a non-array list, a report with no errors, a truncated document and an
    // out-of-range number each return -1 and leave the stored text byte for byte.
    for (const std::string& data : {std::string(R"({"Serial#":5})"), // no event list
                                    std::string(R"({"RecordedEvents":{"a":1},"Serial#":5})"),
                                    conforming,                      // no error at all
                                    std::string("{\"RecordedEvents\":["),
                                    std::string(R"({"RecordedEvents":[{"Value":1e999}]})")}) {
        SCOPED_TRACE(data);
        document.setData(data);
        EXPECT_EQ(filterOperationalEvents(validator, document), -1);
        EXPECT_EQ(document.getData(), data);
    }
    EXPECT_TRUE(capture.contains("Exception when trying to parse operational payload document "
                                 "<{\"RecordedEvents\":[>. Id: 101, At byte: "));
}

TEST_F(FilterOperationalEvents, BadIndicesFailWithoutTouchingTheReport)
{
    struct Case {
        const char* context;
        std::string message;
    };
    // The cases are a non-numeric index, one too large for stoi, one past the six events and a
    // negative one. In every case the valid first context [1] is not removed either, and the text
    // stays untouched.
    const Case cases[] = {
        {"<root>[RecordedEvents][x1][Name]",
         "Exception when trying to convert index to number <x1>, <stoi>"},
        {"<root>[RecordedEvents][99999999999]",
         "Exception when trying to remove index <99999999999>, <stoi>"},
        {"<root>[RecordedEvents][6]", "Exception when trying to remove index <6>, <no such event>"},
        {"<root>[RecordedEvents][-1]", "Exception when trying to remove index <-1>, <no such event>"},
    };
    const std::string data = json{{"RecordedEvents", sixEvents()}}.dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        capture.clear();
        Scripted_Validator scripted({"<root>[RecordedEvents][1]", c.context});
        document.setData(data);
        // The scripted validator ignores the schema text, so an empty object is enough.
        EXPECT_EQ(filterOperationalEvents(Schema_Validator("{}", &scripted), document), -1);
        EXPECT_EQ(document.getData(), data);
        EXPECT_TRUE(capture.has(LOG_ERR, c.message));
        EXPECT_FALSE(capture.contains("Removing non-conforming event"));
    }
}

TEST_F(FilterOperationalEvents, ContextsWithoutAClosedIndexAreSkipped)
{
    // Only the last two contexts name a closed index, and both name event 0, which is removed
    // once. The unclosed bracket, the list itself and Serial# are skipped.
    Scripted_Validator scripted({"<root>[RecordedEvents][2", "<root>[RecordedEvents]", "<root>[Serial#]",
                                 "<root>[RecordedEvents][0][Name]", "<root>[RecordedEvents][0]"});
    document.setData(json{{"RecordedEvents", sixEvents()}}.dump());
    EXPECT_EQ(filterOperationalEvents(Schema_Validator("{}", &scripted), document), 1);
    EXPECT_EQ(json::parse(document.getData())["RecordedEvents"].size(), 5u);
}
