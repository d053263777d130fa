/*
 * Tests WS_Parameters, which reads a JSON value at a pointer from one of four web-service
 * resources and posts settings back. The fixture seeds /parameters with a Telemetry object, then
 * builds clients that share the fake service, a real curl transfer and a log capture. A read
 * checks the pointer, GETs the resource picked by index and parses the reply. It treats a non-null
 * "error" member as a failure, and puts either the value or a message into its out string. A write
 * checks the value and the path, posts {"value": text} to path/update and judges the reply the
 * same way. Both return 0, -1 for refusals and service faults, or a curl code for transfer faults.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <syslog.h>

#include <curl/curl.h>

#include "foundation/curl_data_transfer.h"
#include "foundation/ws_parameters.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"

namespace {

// These are copied from the refusal log lines, so the expected messages can be built from them.
const std::string kPointerPattern = "^(\\/[a-zA-Z-_0-9]+)+$";
const std::string kValuePattern = "^[a-zA-Z0-9{}_ .,:\\\"\\-\\/]*(\\\")*$";

// Holds one member of each JSON kind (string, integer, float, boolean, array, object and null), so
// read's conversion to text is exercised for each one.
const nlohmann::json kTelemetry = {
    {"BoardID", "ab12"}, {"Period", 42},    {"Ratio", 1.5},   {"Enabled", true},
    {"List", {1, "x"}},  {"Group", {{"b", 1}, {"a", 2}}}, {"Nothing", nullptr},
};

class WSParameters : public ::testing::Test {
protected:
    // The reads below reach this object under /data, so "/data/Telemetry/BoardID" names the "ab12"
    // member.
    WSParameters() { service.setData("/parameters", {{"Telemetry", kTelemetry}}); }

    // By default a client reads the parameters resource at "/data"; setPointer can move it later.
    WS_Parameters client(int resource = WS_RESOURCE_PARAMETERS, const std::string& pointer = "/data")
    {
        return WS_Parameters(service.host(), service.port(), &transfer, resource, pointer);
    }

    Fake_Web_Service service;
    Curl_Data_Transfer transfer;
    Log_Capture log;
};

} // namespace

TEST_F(WSParameters, ReadGivesTheValueAtThePointerAsText)
{
    // Strings come back without quotes and other scalars as their JSON text. Arrays and objects
    // come back as compact dumps, and object keys appear sorted, so Group gives "a" before "b".
    const std::pair<std::string, std::string> cases[] = {
        {"/data/Telemetry/BoardID", "ab12"},
        {"/data/Telemetry/Period", "42"},
        {"/data/Telemetry/Ratio", "1.5"},
        {"/data/Telemetry/Enabled", "true"},
        {"/data/Telemetry/List", R"([1,"x"])"},
        {"/data/Telemetry/Group", R"({"a":2,"b":1})"},
        {"/data", nlohmann::json{{"Telemetry", kTelemetry}}.dump()},
    };
    WS_Parameters reader = client();
    for (const auto& c : cases) {
        reader.setPointer(c.first);
        std::string value;
        EXPECT_EQ(reader.read(value), 0) << c.first;
        EXPECT_EQ(value, c.second) << c.first;
    }
}

TEST_F(WSParameters, ReadFetchesTheResourceOfItsIndex)
{
    const char* const paths[] = {"/parameters", "/images", "/events", "/histograms"};
    // Resource indices 0 to 3 select the paths in this array's order; each read is checked against
    // the path the service actually received.
    for (int resource = 0; resource < 4; ++resource) {
        service.setData(paths[resource], {{"Name", paths[resource]}});
        std::string value;
        EXPECT_EQ(client(resource, "/data/Name").read(value), 0);
        EXPECT_EQ(value, paths[resource]);
        EXPECT_EQ(service.requests().back().path, paths[resource]);
    }

    // Index 4 is out of range, so read fails with -1 before any request and the count stays at the
    // four made above.
    std::string value = "unchanged";
    EXPECT_EQ(client(4).read(value), -1);
    EXPECT_EQ(service.requests().size(), 4u);
}

TEST_F(WSParameters, ReadFailsOnMissingPathsAndNull)
{
    // Not-found messages name the token that failed. An array index such as "0" is not followed,
    // and neither is a member under a string. A null value fails with its own message.
    const std::pair<std::string, std::string> cases[] = {
        {"/data/Telemetry/Missing", "JSON pointer path not found: Missing"},
        {"/data/Telemetry/List/0", "JSON pointer path not found: 0"},
        {"/data/Telemetry/BoardID/x", "JSON pointer path not found: x"},
        {"/other", "JSON pointer path not found: other"},
        {"/data/Telemetry/Nothing", "Bad type null"},
    };
    for (const auto& c : cases) {
        log.clear();
        std::string value;
        EXPECT_EQ(client(WS_RESOURCE_PARAMETERS, c.first).read(value), -1) << c.first;
        EXPECT_EQ(value, c.second);
    }
    // The log is cleared each round, so this sees only the last case; its null value is the one
    // that writes a trace.
    EXPECT_EQ(log.traces(), std::vector<std::string>{"WS_Parameters: Received unsupported type: null\n"});
}

TEST_F(WSParameters, ReadRefusesBadPointersWithoutARequest)
{
    // Refused pointers include the empty one, one without a leading slash, a trailing or doubled
    // slash, '.', '~', a space, and "/data/" plus 1019 characters (1025 in all, one past the
    // limit).
    const std::string cases[] = {
        "", "data", "/data/", "//data", "/da.ta", "/d~a", "/d a", "/data/" + std::string(1019, 'a'),
    };
    for (const std::string& pointer : cases) {
        log.clear();
        std::string value = "unchanged";
        EXPECT_EQ(client(WS_RESOURCE_PARAMETERS, pointer).read(value), -1) << pointer;
        // A refused pointer leaves the value untouched, whereas service faults below write a
        // message into it.
        EXPECT_EQ(value, "unchanged");
        EXPECT_TRUE(log.has(LOG_ERR, "WS Get failed regex <" + kPointerPattern + "> on json pointer <" + pointer + ">"));
    }
    EXPECT_TRUE(service.requests().empty());

    // The longest pointer still checked (1024 characters) reaches the service.
    std::string value;
    // 6 + 1018 = 1024 characters passes the check and is sent, then fails only because no such
    // member exists.
    EXPECT_EQ(client(WS_RESOURCE_PARAMETERS, "/data/" + std::string(1018, 'a')).read(value), -1);
    EXPECT_EQ(value, "JSON pointer path not found: " + std::string(1018, 'a'));
}

TEST_F(WSParameters, ReadReportsServiceFaults)
{
    // fault stages the reply, value is the text the read must leave, and trace is the single trace
    // line it must write.
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string value;
        std::string trace;
    };
    // For reads the body is parsed whatever the HTTP status, so a 500 with plain text is a parse
    // error, while a 503 carrying an error member is reported as a WS error.
    const Case cases[] = {
        {"error member", [&] { service.replyWithError("busy"); }, R"(WS error: "busy")", "WS reports an error.\n"},
        {"error object", [&] { service.replyWithError({{"code", 3}}); }, R"(WS error: {"code":3})",
         "WS reports an error.\n"},
        {"not JSON", [&] { service.replyWithBody("<html>"); }, "Caught json::parse_error",
         "Failed to parse json response.\n"},
        // The JSON library reports a number it cannot hold with another exception type.
        {"number overflow", [&] { service.replyWithBody(R"({"data":{"Telemetry":{"BoardID":1e999}}})"); },
         "Caught json::parse_error", "Failed to parse json response.\n"},
        // 150 KB of nesting: taken in, it would overflow the stack when copied or dumped.
        {"nested too deep",
         [&] { service.replyWithBody(R"({"data":)" + std::string(75000, '[') + std::string(75000, ']') + "}"); },
         "Caught json::parse_error", "Failed to parse json response.\n"},
        {"HTTP error",
         [&] {
             service.replyWithStatus(500);
             service.replyWithBody("Internal error");
         },
         "Caught json::parse_error", "Failed to parse json response.\n"},
        {"HTTP error with error member",
         [&] {
             service.replyWithStatus(503);
             service.replyWithError("starting");
         },
         R"(WS error: "starting")", "WS reports an error.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.replyNormally();
        c.fault();
        // The log is cleared after the fault is staged, so the traces hold only what the read
        // itself wrote.
        log.clear();
        std::string value;
        EXPECT_EQ(client(WS_RESOURCE_PARAMETERS, "/data/Telemetry/BoardID").read(value), -1);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(log.traces(), std::vector<std::string>{c.trace});
    }

    // An "error" member that holds null is no error.
    service.replyNormally();
    // A null "error" member is skipped and the read goes on to return the value.
    service.replyWithError(nullptr);
    std::string value;
    EXPECT_EQ(client(WS_RESOURCE_PARAMETERS, "/data/Telemetry/BoardID").read(value), 0);
    EXPECT_EQ(value, "ab12");
}

TEST_F(WSParameters, ReadReturnsTheTransferFailureAndItsText)
{
    // The service answers after 10 s, long after the impatient transfer's timeouts. The read
    // therefore returns curl's CURLE_OPERATION_TIMEDOUT, and both the value and the trace carry
    // curl_easy_strerror's text for it.
    service.replyAfter(std::chrono::milliseconds(10000));
    Curl_Data_Transfer impatient(Curl_Timeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(200)});
    WS_Parameters reader(service.host(), service.port(), &impatient, WS_RESOURCE_PARAMETERS, "/data");

    std::string value;
    EXPECT_EQ(reader.read(value), CURLE_OPERATION_TIMEDOUT);
    const std::string text = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(value, text);
    EXPECT_EQ(log.traces().back(), "Failed get parameters request: " + text + "\n");
}

TEST_F(WSParameters, WritePostsTheValueAsAJsonString)
{
    // The value is always posted as a JSON string: numbers, booleans, the empty string and JSON
    // text alike, with inner quotes escaped.
    const std::pair<std::string, std::string> cases[] = {
        {"35", R"({"value":"35"})"},
        {"true", R"({"value":"true"})"},
        {"", R"({"value":""})"},
        {R"({"a": 1.5, "b":"x-y/z_w"})", R"({"value":"{\"a\": 1.5, \"b\":\"x-y/z_w\"}"})"},
    };
    WS_Parameters writer = client();
    for (const auto& c : cases) {
        log.clear();
        std::string result;
        EXPECT_EQ(writer.write(result, "/parameters/Telemetry/IMEI", c.first), 0) << c.first;
        // On success the result stays empty.
        EXPECT_EQ(result, "");
        const auto post = service.posts().back();
        EXPECT_EQ(post.path, "/parameters/Telemetry/IMEI/update");
        EXPECT_EQ(post.body, c.second);
        EXPECT_TRUE(log.has(LOG_DEBUG, "JSON to write setting: " + c.second));
    }
}

TEST_F(WSParameters, WriteRefusesValuesAndPathsWithoutARequest)
{
    // The 1025-character value holds only allowed letters, so it is refused for its length, yet it
    // logs the same regex line. The others hold characters outside the set, including a newline
    // and a two-byte UTF-8 letter.
    const std::string values[] = {"a@b", "a+b", "a=b", "a'b", "a;b", "a\nb", "\xc3\xa9", std::string(1025, 'a')};
    for (const std::string& value : values) {
        log.clear();
        std::string result;
        EXPECT_EQ(client().write(result, "/parameters/Telemetry/IMEI", value), -1) << value;
        EXPECT_EQ(log.traces(), std::vector<std::string>{"Regex fail: value\n"});
        EXPECT_TRUE(log.has(LOG_ERR, "WS write failed regex <" + kValuePattern + "> on value <" + value + ">"));
    }
    // Paths are checked against the pointer pattern; the log for them uses the "WS Get" wording
    // even on a write.
    const std::string paths[] = {"", "parameters/A", "/parameters/A/", "/parameters/../A", "/parameters/A B"};
    for (const std::string& path : paths) {
        log.clear();
        std::string result;
        EXPECT_EQ(client().write(result, path, "1"), -1) << path;
        EXPECT_EQ(log.traces(), std::vector<std::string>{"Regex fail: address\n"});
        EXPECT_TRUE(log.has(LOG_ERR, "WS Get failed regex <" + kPointerPattern + "> on path <" + path + ">"));
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(WSParameters, WriteReportsServiceFaults)
{
    std::string result;
    // An error object fails the write with -1, copies the object into result and logs it at
    // LOG_ERR.
    service.replyWithError({{"code", 3}});
    EXPECT_EQ(client().write(result, "/events/abc", ""), -1);
    EXPECT_EQ(result, R"(WS error: {"code":3})");
    EXPECT_TRUE(log.has(LOG_ERR, R"(WS reports an error: <{"code":3}>)"));

    // The request went through, but a reply that is not JSON is still a failure.
    service.replyNormally();
    service.replyWithBody("OK");
    result.clear();
    EXPECT_EQ(client().write(result, "/events/abc", ""), -1);
    EXPECT_EQ(result, "Caught json::parse_error");
    // Both posts reached the service; the failures came only from how their replies were read.
    EXPECT_EQ(service.posts().size(), 2u);

    // A number too large to hold is reported as a parse error here as well.
    service.replyWithBody(R"({"done":-1e999})");
    result.clear();
    EXPECT_EQ(client().write(result, "/events/abc", ""), -1);
    EXPECT_EQ(result, "Caught json::parse_error");
}

// A server error with no "error" member of the service's own (a front whose
// service restarts) is no answer to the write, not a refusal.
TEST_F(WSParameters, WriteTellsAServerErrorWithoutAnErrorMemberFromARefusal)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        int result;
        std::string text;
    };
    // Only a 5xx reply without an "error" member returns CURLE_HTTP_RETURNED_ERROR and leaves
    // result alone. A 5xx with the member, or a 4xx page that is not JSON, returns -1 with a
    // message.
    const Case cases[] = {
        {"502 page", 502, "<html>Bad Gateway</html>", CURLE_HTTP_RETURNED_ERROR, "unchanged"},
        {"503 JSON", 503, R"({"done":false})", CURLE_HTTP_RETURNED_ERROR, "unchanged"},
        {"503 with an error member", 503, R"({"error":"starting"})", -1, R"(WS error: "starting")"},
        {"404 page", 404, "<html>Not Found</html>", -1, "Caught json::parse_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.replyNormally();
        service.replyWithStatus(c.status);
        service.replyWithBody(c.body);
        std::string result = "unchanged";
        EXPECT_EQ(client().write(result, "/parameters/Telemetry/IMEI", "35"), c.result);
        EXPECT_EQ(result, c.text);
    }
}

TEST_F(WSParameters, WriteReturnsTheTransferFailure)
{
    // The lambda's service is destroyed as it returns, so the client points at a port where
    // nothing listens.
    WS_Parameters writer = [&] {
        Fake_Web_Service gone;
        return WS_Parameters(gone.host(), gone.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data");
    }();
    std::string result = "unchanged";
    EXPECT_EQ(writer.write(result, "/parameters/Telemetry/IMEI", "35"), CURLE_COULDNT_CONNECT);
    // Unlike a failed read, a failed write leaves the result as it was and logs only the curl
    // code.
    EXPECT_EQ(result, "unchanged");
    EXPECT_TRUE(log.has(LOG_DEBUG, "data transfer post returned error <7>"));
}
