/*
 * Tests buildCommandResponse, which turns a status code, a detail code, extra text and a message
 * UUID into a JSON answer and asks the web service at the given address which timestamp form to
 * use. Each test runs its own test web service whose /parameters data sets
 * EventTimestampFormatUTC, true by default from SetUp, and then parses or pattern-matches the
 * returned text.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/command_response.h"
#include "foundation/status_codes.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"

namespace {

class CommandResponseTest : public ::testing::Test {
protected:
    // UTC by default, so timestamps end in Z unless a test sets the parameter to false.
    void SetUp() override { web.setData("/parameters", {{"Telemetry", {{"EventTimestampFormatUTC", "true"}}}}); }

    std::string build(int status, int detail, const std::string& extra, const std::string& uuid)
    {
        return buildCommandResponse(status, detail, extra, uuid, Web_Service_Address{web.host(), web.port()});
    }

    Log_Capture log;
    Fake_Web_Service web;
};

TEST_F(CommandResponseTest, WritesTheSevenMembersInByteOrder)
{
    const std::string text = build(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD, "", "abc-1");
    // Members appear sorted by byte value, which puts the capitalized Status keys before the
    // lowercase ones, and the timestamp is UTC to the second.
    const std::regex shape(
        R"re(\{"StatusCode":0,"StatusDetail":"COMMAND_STATUS_DETAIL_HELLO_WORLD","StatusDetailCode":\d+,)re"
        R"re("message":"[^"]*","message_timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",)re"
        R"re("metadata":\{"message_UUID":"abc-1"\},"status":"COMMAND_STATUS_SUCCESS"\})re");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    const nlohmann::json response = nlohmann::json::parse(text);
    EXPECT_EQ(response["message"], commandStatusDetailMessage(COMMAND_STATUS_DETAIL_HELLO_WORLD));
    EXPECT_EQ(response["StatusDetailCode"], COMMAND_STATUS_DETAIL_HELLO_WORLD);
    // The timestamp's format was asked of the web service.
    EXPECT_FALSE(web.requests().empty());
}

TEST_F(CommandResponseTest, MessageUuidAndExtraText)
{
    const struct {
        std::string extra;
        std::string uuid;
        std::string message;
        nlohmann::json messageUuid;
    } cases[] = {
        {"", "", commandStatusDetailMessage(COMMAND_STATUS_DETAIL_PARSE_FAIL), nullptr},
        {"more", "u", commandStatusDetailMessage(COMMAND_STATUS_DETAIL_PARSE_FAIL) + ". more", "u"},
    };
    // An empty extra leaves the detail's message as it is, otherwise the extra follows after ". ";
    // an empty UUID becomes JSON null, and a failure status has code -1.
    for (const auto& c : cases) {
        const nlohmann::json response =
            nlohmann::json::parse(build(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PARSE_FAIL, c.extra, c.uuid));
        EXPECT_EQ(response["message"], c.message);
        EXPECT_EQ(response["metadata"]["message_UUID"], c.messageUuid);
        EXPECT_EQ(response["status"], "COMMAND_STATUS_FAILURE");
        EXPECT_EQ(response["StatusCode"], -1);
    }
}

TEST_F(CommandResponseTest, CodesOutsideTheTablesStillGiveADocument)
{
    // Codes 7 and 99 are checked only against whatever the name and message functions return for
    // them, so the answer stays a parsable document even for such codes.
    const nlohmann::json response = nlohmann::json::parse(build(7, 99, "", "u"));
    EXPECT_EQ(response["status"], commandStatusName(7));
    EXPECT_EQ(response["StatusDetail"], commandStatusDetailName(99));
    EXPECT_EQ(response["message"], commandStatusDetailMessage(99));
    EXPECT_EQ(response["StatusCode"], 7);
}

// A payload quoted back in the answer may hold bytes that are not UTF-8.
TEST_F(CommandResponseTest, TextThatIsNotUtf8IsReplacedNotThrown)
{
    std::string text;
    // \xC3 opens a two-byte UTF-8 sequence with nothing after it, and \xff is never valid in
    // UTF-8; building the answer must not throw.
    ASSERT_NO_THROW(text = build(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PARSE_FAIL, "bad \xC3", "u\xff"));
    const nlohmann::json response = nlohmann::json::parse(text);
    // The broken byte becomes U+FFFD, encoded as EF BF BD.
    EXPECT_NE(response["message"].get<std::string>().find("bad \xEF\xBF\xBD"), std::string::npos);
}

TEST_F(CommandResponseTest, LocalTimeWhenTheMachineAsksForIt)
{
    // With the parameter false, the timestamp ends in a signed four-digit offset instead of Z.
    web.setData("/parameters", {{"Telemetry", {{"EventTimestampFormatUTC", "false"}}}});
    const nlohmann::json response = nlohmann::json::parse(build(0, 0, "", "u"));
    EXPECT_TRUE(std::regex_match(response["message_timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")))
        << response["message_timestamp"];
}

} // namespace
