#include <gtest/gtest.h>

#include <thread>

#include "tests/hub/mqtt_fixture.h"

using namespace std::chrono_literals;

namespace {

Hub_Message report(const std::string& body)
{
    Hub_Message message = Hub_Message::createFromString(body);
    message.setProperty("version", "v2");
    message.setProperty("compressed", "true");
    message.setProperty("type", "recorded");
    message.setProperty("note", "a&b=c d/#");
    message.setProperty("stage", "dev");
    return message;
}

} // namespace

TEST_F(Mqtt_Hub_Test, TrackedEventIsConfirmedOkAndItsPropertiesArriveInTheTopic)
{
    auto client = connectClient(plainSettings());
    ASSERT_EQ(client->sendEventAsync(report("{\"data\": \"eJw=\"}"), recorder.confirmation(1)),
              Hub_Result::OK);
    ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("untracked"), nullptr),
              Hub_Result::OK);

    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.confirmations.empty(); }));
    ASSERT_TRUE(harness->waitForEvents(2));
    const auto events = harness->events();
    EXPECT_EQ(events[0].topic, "devices/dev-1/messages/events/"
                               "version=v2&compressed=true&type=recorded&note=a%26b%3Dc%20d%2F%23&stage=dev");
    EXPECT_EQ(events[0].message.properties(), report("").properties());
    EXPECT_EQ(events[0].message.body(), "{\"data\": \"eJw=\"}");
    EXPECT_EQ(events[1].topic, "devices/dev-1/messages/events/");
    EXPECT_EQ(events[1].message.body(), "untracked");

    std::this_thread::sleep_for(100ms); // an untracked send is never confirmed
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.confirmations,
              (std::vector<std::pair<int, Hub_Confirmation>>{{1, Hub_Confirmation::OK}}));
}

TEST_F(Mqtt_Hub_Test, EventOutstandingPastMessageTimeoutIsConfirmedOnce)
{
    auto client = create(plainSettings());
    ASSERT_EQ(client->setOption("messageTimeout", 200), Hub_Result::OK);
    registerAll(*client);
    ASSERT_TRUE(waitAuthenticated());

    broker.pause(); // the link stays up but the hub never acknowledges
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(client->sendEventAsync(report("{}"), recorder.confirmation(1)), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.confirmations.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 200ms);

    broker.resume(); // the late acknowledgement confirms nothing more
    ASSERT_TRUE(harness->waitForEvents(1));
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.confirmations,
              (std::vector<std::pair<int, Hub_Confirmation>>{{1, Hub_Confirmation::MESSAGE_TIMEOUT}}));
}

TEST_F(Mqtt_Hub_Test, DestroyConfirmsOutstandingEventsAndNoCallbackRunsAfterIt)
{
    auto client = connectClient(plainSettings());
    broker.pause();
    ASSERT_EQ(client->sendEventAsync(report("{}"), recorder.confirmation(1)), Hub_Result::OK);
    ASSERT_EQ(client->sendEventAsync(report("{}"), recorder.confirmation(2)), Hub_Result::OK);

    destroy(client);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.confirmations,
                  (std::vector<std::pair<int, Hub_Confirmation>>{
                      {1, Hub_Confirmation::BECAUSE_DESTROY}, {2, Hub_Confirmation::BECAUSE_DESTROY}}));
    }

    broker.resume();
    harness->sendCloudMessage("{}", "command=TEST");
    harness->sendDesiredPatch({{"a", 1}});
    harness->callMethod("test", "{}", 200ms);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.callbacksAfterClose, 0);
}

TEST_F(Mqtt_Hub_Test, EventsAreAcceptedBeforeTheFirstConnection)
{
    // Sent right after creation: queued until the link stands, then delivered once.
    auto client = create(plainSettings());
    ASSERT_EQ(client->sendEventAsync(report("early"), recorder.confirmation(1)), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.confirmations.empty(); }));
    ASSERT_TRUE(harness->waitForEvents(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(harness->events().size(), 1u);
    EXPECT_EQ(recorder.confirmations[0].second, Hub_Confirmation::OK);
}

TEST_F(Mqtt_Hub_Test, EventSentWhileTheConnectionIsBeingSetUpIsDeliveredOnce)
{
    broker.pause(); // the connection is accepted by the kernel, CONNACK waits
    auto client = create(plainSettings());
    registerAll(*client);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(client->sendEventAsync(report("while connecting"), recorder.confirmation(1)),
              Hub_Result::OK);
    broker.resume();

    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.confirmations.empty(); }));
    EXPECT_EQ(recorder.confirmations[0].second, Hub_Confirmation::OK);
    ASSERT_TRUE(harness->waitForEvents(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(harness->events().size(), 1u);
}
