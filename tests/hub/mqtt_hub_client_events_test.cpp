/*
 * Tests of how the MQTT hub client sends device-to-cloud events through the fixture's broker and
 * harness. They cover property encoding in the publish topic; the OK, MESSAGE_TIMEOUT,
 * BECAUSE_DESTROY and ERROR confirmations; queuing before and during connection setup and across
 * link drops; the size limit; and ordering under volume. broker.pause holds acknowledgements while
 * the socket still accepts data, broker.crash drops the link, and recorder.confirmation(tag)
 * builds a callback that records (tag, result), so the tests can check exactly which sends were
 * confirmed, how, and how many times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "tests/hub/mqtt_fixture.h"

using namespace std::chrono_literals;

namespace {

// Builds a message with five properties, one of which holds characters that must be
// percent-encoded in the topic. report("").properties() is used as the expected property set,
// because properties do not depend on the body.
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
    // A null callback makes the send untracked: it is published but never confirmed.
    ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("untracked"), nullptr),
              Hub_Result::OK);

    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.confirmations.empty(); }));
    ASSERT_TRUE(harness->waitForEvents(2));
    const auto events = harness->events();
    // Properties are appended after "messages/events/" in the order they were set. '&', '=', ' ',
    // '/' and '#' become %26, %3D, %20, %2F and %23, so the value cannot break the key=value list
    // or the topic levels.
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

// With messageTimeout at 200 ms and the broker holding its acknowledgements, the event must be
// confirmed MESSAGE_TIMEOUT no sooner than 200 ms after it was sent. It must not be confirmed a
// second time when the late acknowledgement arrives after resume.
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

// destroy must confirm every outstanding event with BECAUSE_DESTROY, in send order, before it
// returns, because the recorder is checked right afterwards. The cloud message, desired patch and
// method call that follow must not reach any callback.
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
    // The 200 ms bound is there because the destroyed client can never answer the method call.
    harness->callMethod("test", "{}", 200ms);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.callbacksAfterClose, 0);
}

// No callbacks are registered here, yet the send is accepted, connected, delivered once and
// confirmed OK.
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
    // The pause gives the client time to send CONNECT, so the event is submitted while the CONNACK
    // is still outstanding.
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

// The limit covers the body plus the property bytes, and "type" plus "recorded" add 12. body+"x"
// alone is kMaxEventBytes-11 and fits; with the property it is kMaxEventBytes+1 and is refused;
// body with the property is exactly kMaxEventBytes and is accepted, so the limit is inclusive.
TEST_F(Mqtt_Hub_Test, EventAboveTheHubsLimitIsRefusedAtSend)
{
    auto client = connectClient(plainSettings());
    Hub_Message message = Hub_Message::createFromString("");
    message.setProperty("type", "recorded"); // 12 bytes of properties
    const std::string body(kMaxEventBytes - 12, 'x');

    EXPECT_EQ(client->sendEventAsync(Hub_Message::createFromString(body + "x"), recorder.confirmation(1)),
              Hub_Result::OK); // the body alone fits
    Hub_Message tooLarge = Hub_Message::createFromString(body + "x");
    tooLarge.setProperty("type", "recorded");
    // INVALID_SIZE is returned at send, and the refused message never gets a confirmation, which
    // the exact list at the end checks.
    EXPECT_EQ(client->sendEventAsync(tooLarge, recorder.confirmation(2)), Hub_Result::INVALID_SIZE);
    Hub_Message justFits = Hub_Message::createFromString(body);
    justFits.setProperty("type", "recorded");
    EXPECT_EQ(client->sendEventAsync(justFits, recorder.confirmation(3)), Hub_Result::OK);

    ASSERT_TRUE(recorder.waitFor([&] { return recorder.confirmations.size() == 2; }));
    ASSERT_TRUE(harness->waitForEvents(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(harness->events().size(), 2u);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.confirmations, (std::vector<std::pair<int, Hub_Confirmation>>{
                                          {1, Hub_Confirmation::OK}, {3, Hub_Confirmation::OK}}));
}

TEST_F(Mqtt_Hub_Test, EventTheLinkRefusesLaterIsConfirmedOnTheClientsThreadNotInAnotherSend)
{
    // A confirmation run inside another send would run under whatever lock
    // the sender holds around it (the cloud link holds one).
    const auto sender = std::this_thread::get_id();
    std::promise<std::pair<Hub_Confirmation, std::thread::id>> refused;
    // The dispatcher stays in the first status callback, so the link comes up
    // unannounced and the sender is the first to hand the waiting event over.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    harness.reset();
    broker.stop();
    auto client = create(plainSettings());
    ASSERT_EQ(client->setConnectionStatusCallback([&, released](Hub_Connection_Status, Hub_Connection_Reason) {
        // Only the first status callback blocks, because held.exchange turns true once. The wait
        // is capped at 10 s, and released is captured by value so that its shared state outlives
        // the test's locals.
        if (!held.exchange(true)) released.wait_for(10s);
    }), Hub_Result::OK);
    ASSERT_TRUE(eventually([&] { return held.load(); }));

    // A topic above MQTT's 64 KiB: queued while the link is down, refused once handed over.
    Hub_Message longTopic = Hub_Message::createFromString("{}");
    // The 70000-byte value makes the topic longer than an MQTT topic's two-byte length prefix can
    // express.
    longTopic.setProperty("note", std::string(70000, 'n'));
    ASSERT_EQ(client->sendEventAsync(longTopic, [&](Hub_Confirmation result) {
        refused.set_value({result, std::this_thread::get_id()});
    }), Hub_Result::OK);
    broker.start();
    // The first send the broker receives came right after the refused event, in the same call.
    ASSERT_TRUE(eventually([&] {
        // Probes are sent until the broker logs a PUBLISH. Because the dispatcher is still
        // blocked, it is a probe send that hands the queued oversized event to the link and makes
        // the link refuse it.
        client->sendEventAsync(Hub_Message::createFromString("probe"), nullptr);
        return broker.log().find("Received PUBLISH from dev-1") != std::string::npos;
    }, 10s));
    // Releasing the blocked status callback lets the client's own thread run the pending ERROR
    // confirmation.
    release.set_value();

    auto confirmation = refused.get_future();
    ASSERT_EQ(confirmation.wait_for(5s), std::future_status::ready);
    const auto [result, thread] = confirmation.get();
    EXPECT_EQ(result, Hub_Confirmation::ERROR);
    // A thread id different from the test thread shows that the confirmation did not run inside
    // the sendEventAsync call that triggered the refusal.
    EXPECT_NE(thread, sender);
}

TEST_F(Mqtt_Hub_Test, EventThatTimedOutIsNeverSentAfterTheLinkReturns)
{
    Mqtt_Hub_Settings settings = plainSettings();
    // The harness is back before the client reconnects, so a resent event would be seen.
    settings.retryMinimum = 300ms;
    settings.retryMaximum = 300ms;
    auto client = create(settings);
    ASSERT_EQ(client->setOption("messageTimeout", 200), Hub_Result::OK);
    registerAll(*client);
    ASSERT_TRUE(waitAuthenticated());

    harness.reset();
    broker.pause(); // taken by the socket, never handled by the broker
    ASSERT_EQ(client->sendEventAsync(report("expired"), recorder.confirmation(1)), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.confirmations.empty(); }));
    EXPECT_EQ(recorder.confirmations[0].second, Hub_Confirmation::MESSAGE_TIMEOUT);

    // The event has already timed out. Crashing the broker then drops the link, and after the
    // reconnect only "later" may arrive, which proves the expired event is not resent.
    broker.crash();
    waitForTheDrop();
    broker.start();
    harness = std::make_unique<Hub_Harness>(broker.port(), kDeviceId);
    ASSERT_TRUE(waitAuthenticated(2));
    ASSERT_EQ(client->sendEventAsync(report("later"), recorder.confirmation(2)), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.confirmations.size() == 2; }));
    ASSERT_TRUE(harness->waitForEvents(1));
    std::this_thread::sleep_for(100ms);
    const auto events = harness->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message.body(), "later");
}

// "one" (tracked) and "two" (untracked) are written to the paused broker and left unacknowledged,
// and "three" is sent after the crash. All three must arrive in send order on the next link, and
// only the tracked ones are confirmed.
TEST_F(Mqtt_Hub_Test, EventsOutstandingWhenTheLinkDropsGoAgainInOrderOnTheNextOne)
{
    Mqtt_Hub_Settings settings = plainSettings();
    settings.retryMinimum = 300ms;
    settings.retryMaximum = 300ms;
    auto client = connectClient(settings);

    harness.reset();
    broker.pause();
    ASSERT_EQ(client->sendEventAsync(report("one"), recorder.confirmation(1)), Hub_Result::OK);
    ASSERT_EQ(client->sendEventAsync(report("two"), nullptr), Hub_Result::OK);
    // This gives "one" and "two" time to be written to the socket, so they are outstanding rather
    // than merely queued when the broker crashes.
    std::this_thread::sleep_for(50ms);
    broker.crash();
    ASSERT_EQ(client->sendEventAsync(report("three"), recorder.confirmation(3)), Hub_Result::OK);
    waitForTheDrop();
    broker.start();
    harness = std::make_unique<Hub_Harness>(broker.port(), kDeviceId);

    ASSERT_TRUE(recorder.waitFor([&] { return recorder.confirmations.size() == 2; }));
    ASSERT_TRUE(harness->waitForEvents(3));
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> bodies;
    for (const auto& event : harness->events()) bodies.push_back(event.message.body());
    EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three"}));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.confirmations, (std::vector<std::pair<int, Hub_Confirmation>>{
                                          {1, Hub_Confirmation::OK}, {3, Hub_Confirmation::OK}}));
}

TEST_F(Mqtt_Hub_Test, ThousandsOfTrackedEventsGoInOrderAndAreEachConfirmedOnce)
{
    auto client = create(plainSettings());
    // A 60 s message timeout keeps events waiting behind thousands of others from expiring before
    // they are acknowledged.
    ASSERT_EQ(client->setOption("messageTimeout", 60000), Hub_Result::OK);
    constexpr int kCount = 3000;
    // Sent at once: most wait in the client until the link stands.
    for (int tag = 0; tag < kCount; ++tag) {
        ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("event " + std::to_string(tag)),
                                         recorder.confirmation(tag)),
                  Hub_Result::OK);
    }
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.confirmations.size() == kCount; }, 30s));
    ASSERT_TRUE(harness->waitForEvents(kCount, 30s));

    const auto events = harness->events();
    ASSERT_EQ(events.size(), static_cast<size_t>(kCount));
    for (int tag = 0; tag < kCount; ++tag) {
        ASSERT_EQ(events[static_cast<size_t>(tag)].message.body(), "event " + std::to_string(tag));
    }
    std::lock_guard<std::mutex> lock(recorder.mutex);
    std::vector<int> tags;
    for (const auto& confirmation : recorder.confirmations) {
        EXPECT_EQ(confirmation.second, Hub_Confirmation::OK);
        tags.push_back(confirmation.first);
    }
    // Confirmations may arrive in any order. After sorting, checking that the tags equal
    // 0..kCount-1 among kCount entries proves each event was confirmed exactly once.
    std::sort(tags.begin(), tags.end());
    for (int tag = 0; tag < kCount; ++tag) {
        ASSERT_EQ(tags[static_cast<size_t>(tag)], tag);
    }
}
