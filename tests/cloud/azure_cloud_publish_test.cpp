/*
 * Exercises the cloud object's publish path against the fake hub. Each test starts from a cloud
 * connected to endpoint 0 and publishes a properties string, a payload and a confirmation name,
 * then inspects the events the fake hub recorded. The properties string becomes the message's
 * property bag, with the primary stage name from the fixture's configuration added. The exact pair
 * compressed=true decides whether the payload goes into the {"data": ...} body base64-encoded or
 * escaped as a JSON string. A non-empty name makes the send tracked, and the hub's confirmations
 * reach every registered observer as Send_Confirmation values. Disconnecting confirms outstanding
 * sends, and later publishes find no client.
 */
#include <syslog.h>

#include <any>

#include "foundation/base64.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/support/recording_observer.h"

using nlohmann::json;

namespace {

// Records the send confirmations it is handed.
class Confirmation_Recorder : public Observer_Iface {
public:
    // The lock serialises updates that may arrive concurrently. If the argument holds anything
    // other than a Send_Confirmation, std::any_cast throws std::bad_any_cast.
    void update(Observable_Iface* /*subject*/, Observer_Argument* argument) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        confirmations.push_back(std::any_cast<Send_Confirmation>(argument->getValue()));
    }
    std::mutex mutex_;
    std::vector<Send_Confirmation> confirmations;
};

class Publish_Test : public Cloud_Test {
protected:
    // Members are constructed before this body runs, so the observer already exists when it is
    // registered. Every test then starts with a live client whose connect returned 0.
    Publish_Test()
    {
        makeCloud();
        cloud->addObserver(&observer);
        EXPECT_EQ(cloud->connect(0), 0);
    }

    Confirmation_Recorder observer;
};

} // namespace

TEST_F(Publish_Test, PropertiesAndBodyFollowTheCompressedPair)
{
    // The length is passed explicitly so that the embedded NUL byte and the bytes after it stay in
    // the payload; the quote and backslash also test the body encoding.
    const std::string binary("\x78\x9c\x00\xff\"\\", 6);
    struct Case {
        const char* name;
        std::string properties;
        std::string payload;
        std::string body;
        Hub_Properties bag;
    } cases[] = {
        {"compressed", "version=v2&compressed=true&type=recorded", binary,
         "{\"data\": \"" + base64Encode(binary) + "\"}",
         {{"version", "v2"}, {"compressed", "true"}, {"type", "recorded"}, {"stage", "stage-a"}}},
        {"upper case is not compressed", "compressed=TRUE", "{\"a\":\"b\"}", "{\"data\": \"{\\\"a\\\":\\\"b\\\"}\"}",
         {{"compressed", "TRUE"}, {"stage", "stage-a"}}},
        {"trailing blank is not compressed", "compressed=true ", "x", "{\"data\": \"x\"}",
         {{"compressed", "true "}, {"stage", "stage-a"}}},
        {"pair without value, empty pairs skipped", "flag&&a=b=c&", "", "{\"data\": \"\"}",
         {{"flag", "flag"}, {"a", "b=c"}, {"stage", "stage-a"}}},
    };
    // The hub keeps its events across iterations, so each publish adds one event and case i is
    // checked against event i.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(cloud->publish(cases[i].properties, cases[i].payload, ""), 0);
        const auto events = hub.events();
        ASSERT_EQ(events.size(), i + 1);
        // In the last case, "flag&&a=b=c&" shows the splitting rules. A pair without '=' maps its
        // key to itself, so flag gives flag. The empty pairs between "&&" and after the trailing
        // "&" are dropped. Only the first '=' splits, so a gives "b=c".
        EXPECT_EQ(events[i].message.body(), cases[i].body);
        EXPECT_EQ(events[i].message.properties(), cases[i].bag);
        // The empty confirmation name leaves every one of these sends untracked.
        EXPECT_FALSE(events[i].tracked);
    }
}

// The size the main loop weighs a report by is what the hub client counts
// against its limit for the message publish then sends.
TEST_F(Publish_Test, MessageSizeIsTheSizeOfTheMessageSent)
{
    const std::pair<std::string, std::string> messages[] = {
        {"version=v2&compressed=true&type=recorded", std::string("\x78\x9c\x01\x02\xff", 5)},
        {"version=v2&compressed=false&type=recorded", "{\"a\":\"b\\\"c\",\"d\":\"\n\"}"},
    };
    for (std::size_t i = 0; i < std::size(messages); ++i) {
        SCOPED_TRACE(messages[i].first);
        // The size is taken before publishing and compared with the size the hub message reports.
        // The two computations must therefore agree for both the base64 body and the escaped body.
        const std::size_t size = cloud->messageSize(messages[i].first, messages[i].second);
        ASSERT_EQ(cloud->publish(messages[i].first, messages[i].second, ""), 0);
        EXPECT_EQ(size, hub.events()[i].message.size());
    }
}

TEST_F(Publish_Test, UncompressedPayloadIsEscapedAsAJsonString)
{
    // The payload holds an escaped backslash, a newline, a tab and the control character \x01.
    // Parsing the body back and comparing "data" with the raw payload proves that the escaping
    // round-trips.
    const std::string payload = "{\"path\":\"C:\\\\x\",\"note\":\"a\nb\t\x01\"}";
    ASSERT_EQ(cloud->publish("compressed=false", payload, ""), 0);
    const json body = json::parse(hub.events()[0].message.body());
    EXPECT_EQ(body["data"], payload);
}

TEST_F(Publish_Test, EachTrackedSendIsConfirmedOnceToEveryObserver)
{
    Confirmation_Recorder second;
    cloud->addObserver(&second);
    // Events 0 and 1 are tracked under "operational", and event 2 is not tracked.
    ASSERT_EQ(cloud->publish("compressed=false", "{}", "operational"), 0);
    ASSERT_EQ(cloud->publish("compressed=false", "{}", "operational"), 0);
    ASSERT_EQ(cloud->publish("compressed=false", "{}", ""), 0);
    EXPECT_TRUE(hub.events()[0].tracked);
    EXPECT_FALSE(hub.events()[2].tracked);

    // Confirming event 1 before event 0 shows that observers get confirmations in confirmation
    // order, not publish order. The timeout arrives as result 2 and OK as result 0.
    ASSERT_TRUE(hub.confirmEvent(1, Hub_Confirmation::MESSAGE_TIMEOUT));
    ASSERT_TRUE(hub.confirmEvent(0, Hub_Confirmation::OK));
    // confirmEvent returns false for an untracked event, and no confirmation reaches the
    // observers.
    EXPECT_FALSE(hub.confirmEvent(2, Hub_Confirmation::OK));
    const std::vector<Send_Confirmation> expected = {{"operational", 2}, {"operational", 0}};
    EXPECT_EQ(observer.confirmations, expected);
    EXPECT_EQ(second.confirmations, expected);
    EXPECT_TRUE(capture.has(LOG_DEBUG,
                            "Confirmation callback received for message operational with result "
                            "IOTHUB_CLIENT_CONFIRMATION_MESSAGE_TIMEOUT"));
}

TEST_F(Publish_Test, RefusedSendIsReportedAndNeverConfirmed)
{
    hub.failNextSend(Hub_Result::INVALID_SIZE);
    // A refused send returns the hub's result as an int. The error log carries the same numeric
    // value in angle brackets.
    EXPECT_EQ(cloud->publish("compressed=false", "{}", "m-1"), static_cast<int>(Hub_Result::INVALID_SIZE));
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to publish async message. Sdk returns <3>"));
    // confirmAll returns 0 because the refused send left nothing pending to confirm.
    EXPECT_EQ(hub.confirmAll(Hub_Confirmation::OK), 0);
    EXPECT_TRUE(observer.confirmations.empty());
}

TEST_F(Publish_Test, OutstandingSendsAreConfirmedAsDestroyedOnDisconnectAndLaterOnesFindNoClient)
{
    ASSERT_EQ(cloud->publish("compressed=false", "{}", "m-1"), 0);
    cloud->disconnect();
    // Disconnecting confirms the one outstanding tracked send, m-1, with result 1.
    EXPECT_EQ(observer.confirmations, (std::vector<Send_Confirmation>{{"m-1", 1}}));
    // Without a client nothing was refused: the result says there was none.
    EXPECT_EQ(cloud->publish("compressed=false", "{}", "m-2"), File_Put_Iface::kNoClient);
    EXPECT_EQ(cloud->publish("compressed=false", "{}", ""), File_Put_Iface::kNoClient);
    // Only the first publish reached the hub; both later ones were turned away before any send.
    EXPECT_EQ(hub.events().size(), 1u);
}
