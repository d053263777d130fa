/*
 * Tests the twin functions against a fake web service that serves the machine's settings at
 * "/parameters" and records each request. applyDesiredTwin writes a desired document's items and
 * returns its status document. writeDesiredTwin also tells whether a write got no answer.
 * buildReportedTwin reads the machine's state and adds the desired and firmware statuses.
 * twinStateMatches compares a cached cloud state with the machine's, and buildTwinStatus makes a
 * failure document. Most tests run a table of cases under SCOPED_TRACE, and parse failures are
 * checked through the captured log.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <syslog.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/twin_state.h"
#include "foundation/status_codes.h"
#include "tests/cloud/twin_fixture.h"
#include "tests/support/broker_runner.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"

using nlohmann::json;

namespace {

// The shared fixture's machine settings, which the reported-twin and matching tests compare
// against.
const json& kMachine = kTwinMachine;

// Each test gets its own fake service already serving kMachine, so buildReportedTwin and
// twinStateMatches have a machine state to read without further setup.
class Twin_State_Test : public ::testing::Test {
protected:
    Twin_State_Test() { service.setData("/parameters", kMachine); }

    // Every function under test is given this address, so all of its requests go to this fixture's
    // fake.
    Web_Service_Address address() const { return {service.host(), service.port()}; }

    // The settings written, as (path, value text) in the order they arrived.
    std::vector<std::pair<std::string, std::string>> writes() const
    {
        // Keeps the order in which the POSTs arrived, so a comparison also checks the order of the
        // writes; a body without a string "value" throws and fails the test.
        std::vector<std::pair<std::string, std::string>> writes;
        for (const Fake_Web_Service::Request& post : service.posts()) {
            writes.emplace_back(post.path, json::parse(post.body).at("value").get<std::string>());
        }
        return writes;
    }

    Fake_Web_Service service;
    // Collects the log lines that the contains checks look for, such as the parse-failure texts.
    Log_Capture log;
};

// One leaf of a response_tree: the detail's name and code plus its message, the same shape
// applyDesiredTwin gives each item.
json entry(int detail, const std::string& message)
{
    return {{"StatusDetail", twinStatusDetailName(detail)}, {"StatusDetailCode", detail}, {"message", message}};
}

// The service's answer inside the angle brackets is empty for a successful write.
json written(const std::string& value)
{
    return entry(TWIN_STATUS_DETAIL_WRITE_SUCCESS, "Write successful. Value <" + value + ">, WS returns <>");
}

// The result is empty when the write never got an answer or the client refused the value; with a
// service error it is "WS error: " followed by the error's JSON text.
json refused(const std::string& value, const std::string& result = "")
{
    return entry(TWIN_STATUS_DETAIL_WRITE_FAILED,
                 "Failed to write twin parameter. Value <" + value + ">, WS returns <" + result + ">");
}

// A single item that is null, as opposed to kNullObject, which is a whole group given as null.
const json kNullValue = entry(TWIN_STATUS_DETAIL_NULL_VALUE, "Null value- no action taken.");
const json kNullObject = entry(TWIN_STATUS_DETAIL_NULL_OBJECT, "Null object- no action taken.");

// A firmware answer passed as applyDesiredTwin's third argument; only its "fota" member is carried
// on, as text.
const std::string kAccepted =
    R"({"fota":{"message":"Fota job accepted for processing.","statusCode":1,"status":"FOTA_STATUS_ACCEPTED"}})";

} // namespace

// The whole text is compared, so member order counts: nlohmann's default object keeps keys sorted,
// and uppercase comes before lowercase. The response_tree is a string holding dumped JSON, not a
// nested object.
TEST_F(Twin_State_Test, DesiredDocumentIsWrittenAndReportedAsTheExactStatusDocument)
{
    const std::string status = applyDesiredTwin(
        R"({"$version": 3, "Telemetry": {"OperationalDataUploadIntervalSeconds": 60, "CellEnable": null}})", 3, "",
        address());

    EXPECT_EQ(status,
              R"({"StatusDetail":"TWIN_STATUS_DETAIL_ALL_SUCCESS","StatusDetailCode":12,"fota":null,)"
              R"("message":"All items succeeded.","response_tree":"{\"Telemetry\":{\"CellEnable\":)"
              R"({\"StatusDetail\":\"TWIN_STATUS_DETAIL_NULL_VALUE\",\"StatusDetailCode\":0,)"
              R"(\"message\":\"Null value- no action taken.\"},\"OperationalDataUploadIntervalSeconds\":)"
              R"({\"StatusDetail\":\"TWIN_STATUS_DETAIL_WRITE_SUCCESS\",\"StatusDetailCode\":2,)"
              R"(\"message\":\"Write successful. Value <60>, WS returns <>\"}}}",)"
              R"("status":"TWIN_STATUS_SUCCESS","statusCode":-2,"version":3})");
    // A single request shows that applying does not read "/parameters", that the null CellEnable
    // sends nothing, and that the number 60 goes as the text "60".
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/parameters/Telemetry/OperationalDataUploadIntervalSeconds/update");
    EXPECT_EQ(requests[0].body, R"({"value":"60"})");
}

TEST_F(Twin_State_Test, DesiredItemsAreCountedWrittenAndSummarised)
{
    struct Case {
        const char* name;
        std::string desired;
        std::optional<json> serviceError;
        std::vector<std::pair<std::string, std::string>> writes;
        int status;
        int detail;
        json tree; // null when nothing was entered
        // When set, the fake drops requests to this path; the POST is still recorded, but its item
        // counts as refused with an empty result.
        const char* lostPath = nullptr; // a request the transfer loses
    };
    // Top-level members that are not objects, "fota", "$meta", the empty name and arrays are all
    // skipped. A document with nothing left, or only an empty group, gives NO_ITEMS with a null
    // tree. A null group still counts as an item that succeeded.
    const Case cases[] = {
        {"only a version", R"({"$version":1})", std::nullopt, {}, TWIN_STATUS_SUCCESS, TWIN_STATUS_DETAIL_NO_ITEMS,
         nullptr},
        {"null group", R"({"$version":1,"Telemetry":null})", std::nullopt, {}, TWIN_STATUS_SUCCESS,
         TWIN_STATUS_DETAIL_ALL_SUCCESS, {{"Telemetry", kNullObject}}},
        {"members that are not groups", R"({"Period":60,"Name":"x","fota":{"url":"u"},"$meta":{"a":1},"":{"a":1},"List":[1]})",
         std::nullopt, {}, TWIN_STATUS_SUCCESS, TWIN_STATUS_DETAIL_NO_ITEMS, nullptr},
        {"empty group", R"({"Telemetry":{}})", std::nullopt, {}, TWIN_STATUS_SUCCESS, TWIN_STATUS_DETAIL_NO_ITEMS,
         nullptr},
        {"value texts and order",
         R"({"Telemetry":{"B":1,"A":"x"},"General":{"On":true,"Name":"Unit 7","Ratio":1.5,"Limits":{"b":2,"a":1}}})",
         std::nullopt,
         {{"/parameters/General/Limits/update", R"({"a":1,"b":2})"},
          {"/parameters/General/Name/update", "Unit 7"},
          {"/parameters/General/On/update", "true"},
          {"/parameters/General/Ratio/update", "1.5"},
          {"/parameters/Telemetry/A/update", "x"},
          {"/parameters/Telemetry/B/update", "1"}},
         TWIN_STATUS_SUCCESS, TWIN_STATUS_DETAIL_ALL_SUCCESS,
         {{"General",
           {{"Limits", written(R"({"a":1,"b":2})")}, {"Name", written("Unit 7")}, {"On", written("true")},
            {"Ratio", written("1.5")}}},
          {"Telemetry", {{"A", written("x")}, {"B", written("1")}}}}},
        {"a value the client refuses", R"({"Telemetry":{"Good":"1","Bad":"a<b"}})", std::nullopt,
         {{"/parameters/Telemetry/Good/update", "1"}}, TWIN_STATUS_PARTIAL, TWIN_STATUS_DETAIL_SOME_ITEMS,
         {{"Telemetry", {{"Bad", refused("a<b")}, {"Good", written("1")}}}}},
        {"a write lost in transfer", R"({"Telemetry":{"A":"1","B":"2"}})", std::nullopt,
         {{"/parameters/Telemetry/A/update", "1"}, {"/parameters/Telemetry/B/update", "2"}}, TWIN_STATUS_PARTIAL,
         TWIN_STATUS_DETAIL_SOME_ITEMS, {{"Telemetry", {{"A", written("1")}, {"B", refused("2")}}}},
         "/parameters/Telemetry/B/update"},
        {"an item without a name", R"({"Telemetry":{"":"1"}})", std::nullopt, {}, TWIN_STATUS_FAIL,
         TWIN_STATUS_DETAIL_ALL_FAIL, {{"Telemetry", {{"", refused("1")}}}}},
        {"the service refuses every write", R"({"Telemetry":{"A":1,"B":null,"C":2}})", json("busy"),
         {{"/parameters/Telemetry/A/update", "1"}, {"/parameters/Telemetry/C/update", "2"}}, TWIN_STATUS_PARTIAL,
         TWIN_STATUS_DETAIL_SOME_ITEMS,
         {{"Telemetry",
           {{"A", refused("1", R"(WS error: "busy")")}, {"B", kNullValue}, {"C", refused("2", R"(WS error: "busy")")}}}}},
        {"every item fails", R"({"Telemetry":{"A":1,"B":2}})", json("busy"),
         {{"/parameters/Telemetry/A/update", "1"}, {"/parameters/Telemetry/B/update", "2"}}, TWIN_STATUS_FAIL,
         TWIN_STATUS_DETAIL_ALL_FAIL,
         {{"Telemetry", {{"A", refused("1", R"(WS error: "busy")")}, {"B", refused("2", R"(WS error: "busy")")}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service for each case, so a reply error or a dropped path does not carry into
        // the next case and posts() holds only this case's writes.
        Fake_Web_Service fresh;
        if (c.serviceError) {
            fresh.replyWithError(*c.serviceError);
        }
        if (c.lostPath != nullptr) {
            fresh.failRequestsTo(c.lostPath);
        }
        // Version 7 is passed while the documents carry $version 1 or none, and the status still
        // shows 7: the version comes from the argument.
        const json status = json::parse(applyDesiredTwin(c.desired, 7, "", {fresh.host(), fresh.port()}));

        std::vector<std::pair<std::string, std::string>> writes;
        for (const Fake_Web_Service::Request& post : fresh.posts()) {
            writes.emplace_back(post.path, json::parse(post.body).at("value").get<std::string>());
        }
        EXPECT_EQ(writes, c.writes);
        // A null tree becomes the text "null" through dump(), so response_tree is always a string
        // here.
        EXPECT_EQ(status, (json{{"version", 7},
                                {"status", twinStatusName(c.status)},
                                {"statusCode", c.status},
                                {"StatusDetail", twinStatusDetailName(c.detail)},
                                {"StatusDetailCode", c.detail},
                                {"message", twinStatusDetailMessage(c.detail)},
                                {"response_tree", c.tree.dump()},
                                {"fota", nullptr}}));
    }
}

// Only a write that got no answer at all marks the document as not applied;
// a write the service answered, even with an error, is part of its status.
TEST_F(Twin_State_Test, WriteWithoutAnAnswerIsToldFromOneTheServiceRefused)
{
    // The fault is applied only to Period, and Model's write always succeeds, so a failed Period
    // gives SOME_ITEMS rather than ALL_FAIL.
    const std::string desired = R"({"$version":4,"General":{"Model":"X2"},"Telemetry":{"Period":30}})";
    const std::string periodPath = "/parameters/Telemetry/Period/update";
    struct Case {
        const char* name;
        void (*fault)(Fake_Web_Service&, const std::string& path);
        bool unanswered;
        int detail;
    };
    const Case cases[] = {
        {"both written", [](Fake_Web_Service&, const std::string&) {}, false, TWIN_STATUS_DETAIL_ALL_SUCCESS},
        {"one refused with an error",
         [](Fake_Web_Service& web, const std::string& path) { web.replyWithErrorTo(path, "out of range"); }, false,
         TWIN_STATUS_DETAIL_SOME_ITEMS},
        {"one cut off", [](Fake_Web_Service& web, const std::string& path) { web.failRequestsTo(path); }, true,
         TWIN_STATUS_DETAIL_SOME_ITEMS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's service is shared by the cases, so it is reset before each fault is
        // applied.
        service.replyNormally();
        c.fault(service, periodPath);
        // Desired_Writes carries the same status text as applyDesiredTwin, plus whether any write
        // went unanswered.
        const Desired_Writes outcome = writeDesiredTwin(desired, 4, "", address());
        EXPECT_EQ(outcome.serviceUnanswered, c.unanswered);
        EXPECT_EQ(json::parse(outcome.status)["StatusDetailCode"], c.detail);
    }
}

// A server error without an "error" member (a front whose service restarts)
// is no answer of the service; with one, it is the machine's refusal.
TEST_F(Twin_State_Test, WriteAnsweredWithAServerErrorIsNoAnswerUnlessItCarriesAnError)
{
    const std::string desired = R"({"$version":4,"General":{"Model":"X2"},"Telemetry":{"Period":30}})";
    const std::string periodPath = "/parameters/Telemetry/Period/update";
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool unanswered;
    };
    // A 5xx counts as no answer unless its body is JSON with an "error" member. A 4xx page or a
    // 200 page counts as answered even though its body is not JSON, yet Period still counts as
    // failed in every case.
    const Case cases[] = {
        {"502 page", 502, "<html><body>Bad Gateway</body></html>", true},
        {"503 JSON without error", 503, R"({"state":"starting"})", true},
        {"500 empty", 500, "", true},
        {"503 with an error member", 503, R"({"error":"starting"})", false},
        {"400 page", 400, "<html>Bad Request</html>", false},
        {"200 page", 200, "<html>OK</html>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.replyNormally();
        service.replyWithStatusTo(periodPath, c.status, c.body);
        const Desired_Writes outcome = writeDesiredTwin(desired, 4, "", address());
        EXPECT_EQ(outcome.serviceUnanswered, c.unanswered);
        EXPECT_EQ(json::parse(outcome.status)["StatusDetailCode"], TWIN_STATUS_DETAIL_SOME_ITEMS);
    }
}

TEST_F(Twin_State_Test, FirmwareAnswerIsCarriedAsTextAndAnUnparsableOneIsReported)
{
    // A desired document holding only "fota" has no items, so the detail is NO_ITEMS. The "fota"
    // member is the answer's inner object as dumped text.
    const json accepted = json::parse(applyDesiredTwin(R"({"$version":2,"fota":{"url":"u"}})", 2, kAccepted, address()));
    EXPECT_EQ(accepted["fota"], json::parse(kAccepted)["fota"].dump());
    EXPECT_EQ(accepted["StatusDetailCode"], TWIN_STATUS_DETAIL_NO_ITEMS);

    // An unparsable firmware answer becomes a text "fota" holding a parse-failure status built
    // from nlohmann's error id and byte offset, while the items are still written.
    const json broken = json::parse(applyDesiredTwin(R"({"$version":2,"Telemetry":{"A":1}})", 2, "{bad", address()));
    ASSERT_TRUE(broken["fota"].is_string());
    const json fota = json::parse(broken["fota"].get<std::string>());
    EXPECT_EQ(fota["statusCode"], 15);
    EXPECT_EQ(fota["status"], "TWIN_STATUS_DETAIL_FOTA_PARSE_FAIL");
    // Only the start of the message is fixed; the library's own error text follows it.
    EXPECT_EQ(fota["message"].get<std::string>().rfind(
                  "Failed to parse fota status object. Doc was <{bad> Id: <101>, At byte: <2>, Message: <", 0),
              0u)
        << fota["message"];
    EXPECT_TRUE(log.contains("Failed to parse fota results <{bad>. Id: 101, At byte: 2, Message: "));
    // The items are applied all the same.
    EXPECT_EQ(writes(), (std::vector<std::pair<std::string, std::string>>{{"/parameters/Telemetry/A/update", "1"}}));
    EXPECT_EQ(broken["StatusDetailCode"], TWIN_STATUS_DETAIL_ALL_SUCCESS);
}

TEST_F(Twin_State_Test, UnparsableDesiredTextWritesNothingAndGivesTheParseFailureDocument)
{
    // Unlike an applied document, this one has a null response_tree and no "fota" member, and no
    // request is made; the version still comes from the argument.
    const json status = json::parse(applyDesiredTwin("not json", 4, kAccepted, address()));
    EXPECT_EQ(status, (json{{"version", 4},
                            {"status", "TWIN_STATUS_FAIL"},
                            {"statusCode", -1},
                            {"StatusDetail", "TWIN_STATUS_DETAIL_PARSE_FAIL"},
                            {"StatusDetailCode", 8},
                            {"message", "Failed to parse desired document."},
                            {"response_tree", nullptr}}));
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(log.contains("Failed to parse desired payload <not json>. Id: 101, At byte: 2, Message: "));
}

// The machine's own "desiredStatus" is replaced only when a desired status is given; otherwise the
// stale member stays, as expected = machine shows. A "null" firmware status adds nothing. An
// unparsable status is logged and left out, while the other status is still added.
TEST_F(Twin_State_Test, ReportedTwinIsTheMachineStateWithTheStatusesAdded)
{
    const std::string desiredStatus = R"({"version":3,"status":"TWIN_STATUS_SUCCESS"})";
    const json fotaStatus = {{"Status", "FOTA_STATUS_IN_PROGRESS"}, {"StatusCode", 3}};
    json machine = kMachine;
    machine["desiredStatus"] = "stale"; // a member of the same name is replaced
    service.setData("/parameters", machine);

    struct Case {
        const char* name;
        std::string desiredStatus;
        std::string fotaStatus;
        bool hasDesired;
        std::optional<json> fota;
        const char* logged; // a parse failure's log text, or null
    };
    const Case cases[] = {
        {"nothing to add", "", "", false, std::nullopt, nullptr},
        {"a null firmware status", "", "null", false, std::nullopt, nullptr},
        {"a firmware status", "", fotaStatus.dump(), false, fotaStatus, nullptr},
        {"a desired status", desiredStatus, "", true, std::nullopt, nullptr},
        {"both", desiredStatus, fotaStatus.dump(), true, fotaStatus, nullptr},
        {"unparsable desired status", "{x", fotaStatus.dump(), false, fotaStatus,
         "Failed to parse desired status <{x>. Id: 101, At byte: 2, Message: "},
        {"unparsable firmware status", desiredStatus, "oops", true, std::nullopt,
         "Failed to parse fota status <oops>. Id: 101, At byte: 1, Message: "},
    };
    // A UTC stamp to the second with no fraction, for example 2000-01-01T00:00:00Z.
    const std::regex utc("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        json reported = json::parse(buildReportedTwin(c.desiredStatus, c.fotaStatus, address()));
        json expected = machine;
        if (c.hasDesired) {
            // A missing stamp gives the empty default, which fails the regex instead of throwing.
            const std::string stamp = reported["desiredStatus"].value("message_timestamp", "");
            EXPECT_TRUE(std::regex_match(stamp, utc)) << stamp;
            // The stamp changes from run to run, so it is removed before the whole document is
            // compared.
            reported["desiredStatus"].erase("message_timestamp");
            expected["desiredStatus"] = json::parse(desiredStatus);
        }
        if (c.fota) {
            expected["fotaStatus"] = *c.fota;
        }
        EXPECT_EQ(reported, expected);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}

TEST_F(Twin_State_Test, ReportedTwinIsEmptyWhenTheMachineStateCannotBeHad)
{
    // Four ways the machine state cannot be had: no service at the address, a service error, a
    // body that is not JSON, and JSON that is not an object. Each gives an empty string.
    const Web_Service_Address nobody{"127.0.0.1", freeLoopbackPort()};
    EXPECT_EQ(buildReportedTwin(R"({"version":1})", "", nobody), "");

    service.replyWithError("starting");
    EXPECT_EQ(buildReportedTwin(R"({"version":1})", "", address()), "");
    service.replyNormally();

    service.setData("/parameters", "abc");
    EXPECT_EQ(buildReportedTwin("", "", address()), "");
    EXPECT_TRUE(log.contains("Exception when trying to parse machine twin state <abc>. Id: 101, At byte: 1, Message: "));

    service.setData("/parameters", json::array({1, 2}));
    EXPECT_EQ(buildReportedTwin(R"({"version":1})", "", address()), "");
    // Building a reported twin only reads the machine state, so none of the calls above posts
    // anything.
    EXPECT_EQ(service.posts().size(), 0u);
}

TEST_F(Twin_State_Test, TwinMatchesWhenOnlyTheCloudsOwnMembersDiffer)
{
    service.setData("/parameters", {{"General", {{"Model", "X1"}}}, {"Telemetry", {{"Period", 60}}}});
    // The cloud's own members, $version, desiredStatus and fotaStatus, are ignored. 60.0 equals 60
    // because nlohmann compares numbers by value, but the string "60" does not. An extra member or
    // a missing group also fails, and any cached text that is not an object never matches.
    const std::pair<std::string, bool> cases[] = {
        {R"({"General":{"Model":"X1"},"Telemetry":{"Period":60}})", true},
        {R"({"$version":9,"desiredStatus":{"version":3},"fotaStatus":null,)"
         R"("Telemetry":{"Period":60.0},"General":{"Model":"X1"}})",
         true},
        {R"({"General":{"Model":"X1"},"Telemetry":{"Period":61}})", false},
        {R"({"General":{"Model":"X1"},"Telemetry":{"Period":"60"}})", false},
        {R"({"General":{"Model":"X1"},"Telemetry":{"Period":60},"Extra":1})", false},
        {R"({"Telemetry":{"Period":60}})", false},
        {"{bad", false},
        {"[]", false},
        {"5", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(twinStateMatches(c.first, address()), c.second) << c.first;
    }
    // Only "{bad" is checked in the log; the other unparsable cases must still return false.
    EXPECT_TRUE(log.contains("Failed to parse cached cloud state <{bad>. Id: 101, At byte: 2, Message: "));
}

TEST_F(Twin_State_Test, TwinDoesNotMatchWhenTheMachineStateCannotBeHad)
{
    const std::string cached = kMachine.dump();
    ASSERT_TRUE(twinStateMatches(cached, address()));

    // A cached state equal to the machine's still fails when the machine's state cannot be read.
    EXPECT_FALSE(twinStateMatches(cached, {"127.0.0.1", freeLoopbackPort()}));
    service.replyWithError("starting");
    EXPECT_FALSE(twinStateMatches(cached, address()));
    service.replyNormally();
    service.setData("/parameters", "abc");
    // "\"abc\"" is a valid JSON string, but the machine's body abc does not parse, so the result
    // is false and the parse exception is logged.
    EXPECT_FALSE(twinStateMatches("\"abc\"", address()));
    EXPECT_TRUE(log.contains("Exception when trying to parse machine twin state <abc>."));
}

TEST(Twin_Status_Test, StatusDocumentHasItsMembersInOrder)
{
    // The members keep their written order here, unlike applyDesiredTwin's sorted document. The
    // message is the detail's message followed by a space and the text given; an empty text adds
    // nothing, as the second case shows.
    EXPECT_EQ(buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_EMPTY_PAYLOAD, "Empty payload."),
              R"({"status":"TWIN_STATUS_FAIL","statusCode":-1,"StatusDetail":"TWIN_STATUS_DETAIL_EMPTY_PAYLOAD",)"
              R"("StatusDetailCode":14,"response_tree":null,"message":"Desired document empty. Empty payload."})");
    EXPECT_EQ(buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_NO_VERSION, ""),
              R"({"status":"TWIN_STATUS_FAIL","statusCode":-1,"StatusDetail":"TWIN_STATUS_DETAIL_NO_VERSION",)"
              R"("StatusDetailCode":4,"response_tree":null,"message":"Invalid desired object- no version."})");
}
