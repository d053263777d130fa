/*
 * These table-driven tests cover the string helpers of hub_topics. The helpers percent-encode and
 * decode bytes, and convert Hub_Message properties to and from a query-style property bag. They
 * also build device topics and the MQTT user name, check device ids, and parse incoming
 * cloud-message, twin-response and method topics. Parsers return false on a topic they do not
 * accept, and on success fill their output parameters.
 */
#include <gtest/gtest.h>

#include "hub/hub_topics.h"

namespace {

// System properties are set before application ones. Each set must return OK, so a bad case fails
// here rather than in the bag check.
Hub_Message withProperties(const Hub_Properties& system, const Hub_Properties& application)
{
    Hub_Message message = Hub_Message::createFromString("{}");
    for (const auto& p : system) EXPECT_EQ(message.setSystemProperty(p.first, p.second), Hub_Result::OK);
    for (const auto& p : application) EXPECT_EQ(message.setProperty(p.first, p.second), Hub_Result::OK);
    return message;
}

} // namespace

TEST(HubTopics, UrlEncodingRoundTripsEveryByte)
{
    struct Case {
        std::string plain;
        std::string encoded;
    };
    // Unreserved characters (letters, digits, "-", "_", ".", "~") pass through unchanged. Every
    // other byte, including bytes of 0x80 and above and NUL, becomes its own "%XX" with uppercase
    // hex.
    const Case cases[] = {
        {"", ""},
        {"v2", "v2"},
        {"A-z_0.9~", "A-z_0.9~"},
        {"a b", "a%20b"},
        {"k=v&x", "k%3Dv%26x"},
        {"/#+$?%", "%2F%23%2B%24%3F%25"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("nul\0byte", 8), "nul%00byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlEncode(c.plain), c.encoded) << c.encoded;
        EXPECT_EQ(urlDecode(c.encoded), c.plain) << c.encoded;
    }
}

TEST(HubTopics, UrlDecodingKeepsMalformedEscapes)
{
    // A "%" without two hex digits after it is copied literally, and decoding continues after it.
    // "+" is not turned into a space, and lowercase hex is accepted.
    EXPECT_EQ(urlDecode("100%"), "100%");
    EXPECT_EQ(urlDecode("%4"), "%4");
    EXPECT_EQ(urlDecode("%zz%41"), "%zzA");
    EXPECT_EQ(urlDecode("a+b"), "a+b");
    EXPECT_EQ(urlDecode("%2a%2A"), "**");
}

TEST(HubTopics, PropertyBagEncoding)
{
    struct Case {
        const char* name;
        Hub_Properties system;
        Hub_Properties application;
        std::string bag;
    };
    // Pairs are joined as name=value with "&", in insertion order, and both sides are escaped.
    // System properties come first, and "$" in their names is written unescaped, while "/" in the
    // value is escaped.
    const Case cases[] = {
        {"none", {}, {}, ""},
        {"plain pairs in order",
         {},
         {{"version", "v2"}, {"compressed", "true"}, {"type", "recorded"}, {"stage", "prod"}},
         "version=v2&compressed=true&type=recorded&stage=prod"},
        {"reserved characters", {}, {{"a&b", "c=d"}, {"sp ace", "x/y#z+"}},
         "a%26b=c%3Dd&sp%20ace=x%2Fy%23z%2B"},
        {"empty value", {}, {{"empty", ""}, {"k", "v"}}, "empty=&k=v"},
        {"system first, $ kept", {{"$.ct", "application/json"}}, {{"type", "commandack"}},
         "$.ct=application%2Fjson&type=commandack"},
    };
    for (const auto& c : cases) {
        const Hub_Message message = withProperties(c.system, c.application);
        EXPECT_EQ(encodePropertyBag(message), c.bag) << c.name;
        // Decoding into an empty message means only the properties from the bag appear. A name
        // starting with "$" becomes a system property; every other name becomes an application
        // one.
        Hub_Message decoded = Hub_Message::createFromByteArray("");
        decodePropertyBag(c.bag, decoded);
        EXPECT_EQ(decoded.properties(), c.application) << c.name;
        EXPECT_EQ(decoded.systemProperties(), c.system) << c.name;
    }
}

TEST(HubTopics, PropertyBagDecodingOfHubTopics)
{
    struct Case {
        const char* name;
        std::string bag;
        Hub_Properties system;
        Hub_Properties application;
    };
    // Names are unescaped before sorting, so "%24.mid" counts as a system "$.mid". A piece is
    // split at its first "=" only. A later repeat of a name replaces the earlier value, and a
    // piece with an empty name is dropped.
    const Case cases[] = {
        {"hub system properties",
         "%24.mid=5f1c&%24.to=%2Fdevices%2Fdev1%2Fmessages%2Fdevicebound&command=TEST",
         {{"$.mid", "5f1c"}, {"$.to", "/devices/dev1/messages/devicebound"}},
         {{"command", "TEST"}}},
        {"literal $", "$.cid=7&k=v", {{"$.cid", "7"}}, {{"k", "v"}}},
        {"empty pieces skipped", "&&a=1&&b=2&", {}, {{"a", "1"}, {"b", "2"}}},
        {"name without =", "flag&k=v", {}, {{"flag", ""}, {"k", "v"}}},
        {"value holding =", "k=a=b", {}, {{"k", "a=b"}}},
        {"repeated name keeps last", "k=1&k=2", {}, {{"k", "2"}}},
        {"empty name dropped", "=orphan&k=v", {}, {{"k", "v"}}},
    };
    for (const auto& c : cases) {
        Hub_Message message = Hub_Message::createFromByteArray("");
        decodePropertyBag(c.bag, message);
        EXPECT_EQ(message.systemProperties(), c.system) << c.name;
        EXPECT_EQ(message.properties(), c.application) << c.name;
    }
}

TEST(HubTopics, DeviceTopicsAndUserName)
{
    EXPECT_EQ(hubUserName("hub.example.net", "dev-1"), "hub.example.net/dev-1/?api-version=2021-04-12");
    EXPECT_EQ(eventTopic("dev-1", "a=b"), "devices/dev-1/messages/events/a=b");
    // The bag is appended after a trailing slash even when it is empty.
    EXPECT_EQ(eventTopic("dev-1", ""), "devices/dev-1/messages/events/");
    EXPECT_EQ(cloudMessageFilter("dev-1"), "devices/dev-1/messages/devicebound/#");
    EXPECT_EQ(twinGetTopic("3"), "$iothub/twin/GET/?$rid=3");
    EXPECT_EQ(twinReportedTopic("4"), "$iothub/twin/PATCH/properties/reported/?$rid=4");
    EXPECT_EQ(methodResponseTopic(200, "a1"), "$iothub/methods/res/200/?$rid=a1");
    // The status goes into the topic as a signed decimal, so a method's -1 reaches the hub
    // unchanged.
    EXPECT_EQ(methodResponseTopic(-1, "a1"), "$iothub/methods/res/-1/?$rid=a1");
}

TEST(HubTopics, DeviceIdsFitForTopics)
{
    for (const char* good : {"X1-42", "dev.1:a@b", "a$b"}) {
        EXPECT_TRUE(isValidDeviceId(good)) << good;
    }
    // "/", "+" and "#" are the MQTT level separator and wildcards, so an id holding one would
    // break the device topics. Empty ids and newlines are rejected as well.
    for (const char* bad : {"", "a/b", "a+b", "a#b", "a\nb"}) {
        EXPECT_FALSE(isValidDeviceId(bad)) << bad;
    }
}

TEST(HubTopics, CloudMessageTopics)
{
    // Starting from a non-empty value shows that each accepted topic overwrites bag, even with an
    // empty suffix.
    std::string bag = "unchanged";
    EXPECT_TRUE(parseCloudMessageTopic("dev1", "devices/dev1/messages/devicebound/a=1&b=2", bag));
    EXPECT_EQ(bag, "a=1&b=2");
    EXPECT_TRUE(parseCloudMessageTopic("dev1", "devices/dev1/messages/devicebound/", bag));
    EXPECT_EQ(bag, "");
    // The form without a trailing slash is accepted too and gives an empty bag.
    EXPECT_TRUE(parseCloudMessageTopic("dev1", "devices/dev1/messages/devicebound", bag));
    EXPECT_EQ(bag, "");
    // "dev12" must not match "dev1": the id has to be a whole topic level, not a prefix.
    EXPECT_FALSE(parseCloudMessageTopic("dev1", "devices/dev12/messages/devicebound/x", bag));
    EXPECT_FALSE(parseCloudMessageTopic("dev1", "devices/dev1/messages/events/x", bag));
}

TEST(HubTopics, TwinResponseTopics)
{
    struct Case {
        const char* topic;
        bool ok;
        int status;
        const char* rid;
    };
    // The status must be a non-empty number, and $rid must be present with a value; it may stand
    // anywhere in the query. A topic without a query, or a GET topic, is not a response.
    const Case cases[] = {
        {"$iothub/twin/res/200/?$rid=1", true, 200, "1"},
        {"$iothub/twin/res/204/?$rid=12&$version=5", true, 204, "12"},
        {"$iothub/twin/res/429/?$version=5&$rid=7", true, 429, "7"},
        {"$iothub/twin/res/200/?$rid=", false, 0, ""},
        {"$iothub/twin/res/200/?rid=1", false, 0, ""},
        {"$iothub/twin/res/abc/?$rid=1", false, 0, ""},
        {"$iothub/twin/res//?$rid=1", false, 0, ""},
        {"$iothub/twin/res/200", false, 0, ""},
        {"$iothub/twin/GET/?$rid=1", false, 0, ""},
    };
    for (const auto& c : cases) {
        int status = 0;
        std::string rid;
        // status and rid are checked only for accepted topics, because a failed parse may leave
        // them in any state.
        EXPECT_EQ(parseTwinResponseTopic(c.topic, status, rid), c.ok) << c.topic;
        if (c.ok) {
            EXPECT_EQ(status, c.status) << c.topic;
            EXPECT_EQ(rid, c.rid) << c.topic;
        }
    }
    EXPECT_TRUE(isDesiredPatchTopic("$iothub/twin/PATCH/properties/desired/?$version=7"));
    EXPECT_FALSE(isDesiredPatchTopic("$iothub/twin/PATCH/properties/reported/?$rid=1"));
}

TEST(HubTopics, MethodRequestTopics)
{
    std::string method;
    std::string rid;
    EXPECT_TRUE(parseMethodTopic("$iothub/methods/POST/test/?$rid=1f", method, rid));
    EXPECT_EQ(method, "test");
    EXPECT_EQ(rid, "1f");
    // An empty method name, an empty $rid or a missing query each reject the topic. A response
    // topic is not taken for a request.
    EXPECT_FALSE(parseMethodTopic("$iothub/methods/POST//?$rid=1", method, rid));
    EXPECT_FALSE(parseMethodTopic("$iothub/methods/POST/test/?$rid=", method, rid));
    EXPECT_FALSE(parseMethodTopic("$iothub/methods/POST/test", method, rid));
    EXPECT_FALSE(parseMethodTopic("$iothub/methods/res/200/?$rid=1", method, rid));
}
