/*
 * These tests check three things: the tables that turn enum numbers into text names, the range
 * check on client options, and Hub_Message's property and body rules. A name function takes an int
 * and returns "NULL" for a number outside its table. A message keeps properties in insertion order
 * and hands out its body only through the getter for its content type.
 */
#include <gtest/gtest.h>

#include <string>

#include "hub/hub_message.h"
#include "hub/hub_types.h"
#include "hub/provisioning_client.h"

TEST(HubTypes, NameTablesFollowTheNumbering)
{
    struct Case {
        // One function-pointer field lets a single table of cases cover every name function of the
        // form const char*(int).
        const char* (*name)(int);
        int value;
        std::string expected;
    };
    // The cases pin the last entry of each table against the first number past it. For example,
    // hubResultName knows 0 to 4 and gives "NULL" for 5, and provResultName knows 13 but not 14. A
    // negative number is also "NULL".
    const Case cases[] = {
        {hubResultName, 0, "IOTHUB_CLIENT_OK"},
        {hubResultName, 4, "IOTHUB_CLIENT_INDEFINITE_TIME"},
        {confirmationResultName, static_cast<int>(Hub_Confirmation::OK), "IOTHUB_CLIENT_CONFIRMATION_OK"},
        {confirmationResultName, 1, "IOTHUB_CLIENT_CONFIRMATION_BECAUSE_DESTROY"},
        {confirmationResultName, 2, "IOTHUB_CLIENT_CONFIRMATION_MESSAGE_TIMEOUT"},
        {confirmationResultName, 3, "IOTHUB_CLIENT_CONFIRMATION_ERROR"},
        {connectionStatusName, 0, "IOTHUB_CLIENT_CONNECTION_AUTHENTICATED"},
        {connectionStatusName, 1, "IOTHUB_CLIENT_CONNECTION_UNAUTHENTICATED"},
        {connectionReasonName, 4, "IOTHUB_CLIENT_CONNECTION_NO_NETWORK"},
        {connectionReasonName, 6, "IOTHUB_CLIENT_CONNECTION_OK"},
        {messageDispositionName, 2, "IOTHUBMESSAGE_ABANDONED"},
        {twinUpdateStateName, 0, "DEVICE_TWIN_UPDATE_COMPLETE"},
        {twinUpdateStateName, 1, "DEVICE_TWIN_UPDATE_PARTIAL"},
        {retryPolicyName, static_cast<int>(Hub_Retry_Policy::RANDOM), "IOTHUB_CLIENT_RETRY_RANDOM"},
        {contentTypeName, 0, "IOTHUBMESSAGE_BYTEARRAY"},
        {provResultName, 0, "PROV_DEVICE_RESULT_OK"},
        {provResultName, 13, "PROV_DEVICE_RESULT_DISABLED"},
        {provRegStatusName, 0, "PROV_DEVICE_REG_STATUS_CONNECTED"},
        {provRegStatusName, 5, "PROV_DEVICE_REG_HUB_NOT_SPECIFIED"},
        // Outside every table.
        {hubResultName, 5, "NULL"},
        {confirmationResultName, -1, "NULL"},
        {twinUpdateStateName, 2, "NULL"},
        {retryPolicyName, 7, "NULL"},
        {provResultName, 14, "NULL"},
        {provRegStatusName, 6, "NULL"},
    };
    for (const auto& c : cases) {
        // The returned const char* is compared against a std::string, so the texts are compared,
        // not the pointers.
        EXPECT_EQ(c.name(c.value), c.expected) << c.expected << " " << c.value;
    }
}

TEST(HubTypes, OptionValidation)
{
    EXPECT_EQ(validateHubOption("sas_token_lifetime", 2592000), Hub_Result::OK);
    EXPECT_EQ(validateHubOption("sas_token_refresh_time", 2592000), Hub_Result::OK);
    EXPECT_EQ(validateHubOption("keepalive", 300), Hub_Result::OK);
    EXPECT_EQ(validateHubOption("messageTimeout", 120000), Hub_Result::OK);
    EXPECT_EQ(validateHubOption("messageTimeout", 0), Hub_Result::OK);
    // keepalive accepts 1177 and rejects 1178, so its upper bound is 1177 inclusive; 4 is below
    // its lower bound. messageTimeout accepts 0, but sas_token_lifetime does not.
    EXPECT_EQ(validateHubOption("keepalive", 4), Hub_Result::INVALID_ARG);
    EXPECT_EQ(validateHubOption("keepalive", 1177), Hub_Result::OK);
    EXPECT_EQ(validateHubOption("keepalive", 1178), Hub_Result::INVALID_ARG); // above the hub's limit
    EXPECT_EQ(validateHubOption("keepalive", 70000), Hub_Result::INVALID_ARG);
    EXPECT_EQ(validateHubOption("sas_token_lifetime", 0), Hub_Result::INVALID_ARG);
    EXPECT_EQ(validateHubOption("messageTimeout", -1), Hub_Result::INVALID_ARG);
    // Option names are case-sensitive, and a null name is refused rather than dereferenced.
    EXPECT_EQ(validateHubOption("MessageTimeout", 1), Hub_Result::INVALID_ARG);
    EXPECT_EQ(validateHubOption(nullptr, 1), Hub_Result::INVALID_ARG);
}

TEST(HubMessage, PropertiesKeepOrderAndReplaceInPlace)
{
    Hub_Message message = Hub_Message::createFromString("body");
    EXPECT_EQ(message.setProperty("a", "1"), Hub_Result::OK);
    EXPECT_EQ(message.setProperty("b", "2"), Hub_Result::OK);
    // Setting an existing name replaces its value in its first position, so "a" stays ahead of
    // "b".
    EXPECT_EQ(message.setProperty("a", "3"), Hub_Result::OK);
    EXPECT_EQ(message.properties(), (Hub_Properties{{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(message.property("a"), "3");
    EXPECT_FALSE(message.hasProperty("c"));

    // Application names may not be empty or start with "$"; system names must start with "$." and
    // have more after it. A refused call changes nothing, as the counts afterward show.
    EXPECT_EQ(message.setProperty("", "x"), Hub_Result::INVALID_ARG);
    EXPECT_EQ(message.setProperty("$.ct", "x"), Hub_Result::INVALID_ARG);
    EXPECT_EQ(message.setSystemProperty("ct", "x"), Hub_Result::INVALID_ARG);
    EXPECT_EQ(message.setSystemProperty("$", "x"), Hub_Result::INVALID_ARG);
    EXPECT_EQ(message.properties().size(), 2u);
    EXPECT_TRUE(message.systemProperties().empty());
}

TEST(HubMessage, BodyReadByContentType)
{
    std::string out = "untouched";
    const Hub_Message text = Hub_Message::createFromString("hello");
    EXPECT_EQ(text.contentType(), Hub_Content_Type::STRING);
    // Reading the body through the getter for the other content type fails with ERROR and leaves
    // the output untouched.
    EXPECT_EQ(text.getByteArray(out), Hub_Result::ERROR);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(text.getString(out), Hub_Result::OK);
    EXPECT_EQ(out, "hello");

    // The length argument keeps the embedded NUL, which the byte-array getter hands back intact.
    const std::string binary("a\0b", 3);
    const Hub_Message bytes = Hub_Message::createFromByteArray(binary);
    EXPECT_EQ(bytes.contentType(), Hub_Content_Type::BYTEARRAY);
    EXPECT_EQ(bytes.getString(out), Hub_Result::ERROR);
    EXPECT_EQ(bytes.getByteArray(out), Hub_Result::OK);
    EXPECT_EQ(out, binary);
}
