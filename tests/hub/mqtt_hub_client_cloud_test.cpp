/*
 * These integration tests run the MQTT hub client against a broker from Broker_Runner, with
 * Hub_Harness playing the hub. They use the Mqtt_Hub_Test fixture, whose Callback_Recorder stores
 * every callback under its mutex and wakes waiters. A test arranges the hub side through the
 * harness, then waits with a timeout for the recorder to reach a state. It checks what the hub
 * received through the harness's counters and records. The tests cover cloud messages, twin gets
 * and patches, reported state, direct methods, late registration, queued messages, and link drops
 * or client destruction with requests still open.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "hub/mqtt_hub_client.h"
#include "tests/hub/mqtt_fixture.h"

using namespace std::chrono_literals;
using nlohmann::json;

TEST_F(Mqtt_Hub_Test, CloudToDeviceMessageReachesTheCallbackWithBodyAndProperties)
{
    auto client = create(plainSettings());
    Hub_Client_Iface* self = client.get();
    // The callback answers through the client it was called by.
    ASSERT_EQ(client->setMessageCallback([&, self](const Hub_Message& message) {
        // The ack is sent from inside the delivery callback, so the client must accept a send made
        // on its own callback thread.
        self->sendEventAsync(Hub_Message::createFromString("ack"), nullptr);
        recorder.record([&] { recorder.messages.push_back(message); });
        return Hub_Message_Disposition::ACCEPTED;
    }), Hub_Result::OK);
    ASSERT_EQ(client->setConnectionStatusCallback([&](Hub_Connection_Status s, Hub_Connection_Reason r) {
        recorder.record([&] { recorder.statuses.emplace_back(s, r); });
    }), Hub_Result::OK);
    ASSERT_TRUE(waitAuthenticated());

    const std::string body = "{\"metadata\":{\"message_UUID\":\"u-1\"},\"command\":\"TEST\"}";
    // In this bag, "%24" names become system properties and "%20" is decoded to a space in the
    // value.
    harness->sendCloudMessage(body, "%24.mid=m-9&%24.to=%2Fdevices%2Fdev-1&kind=cmd&note=a%20b");
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.messages.empty(); }));
    const Hub_Message message = recorder.messages[0];
    std::string bytes;
    // A cloud message always arrives as BYTEARRAY, so its body must be read with getByteArray.
    EXPECT_EQ(message.contentType(), Hub_Content_Type::BYTEARRAY);
    EXPECT_EQ(message.getByteArray(bytes), Hub_Result::OK);
    EXPECT_EQ(bytes, body);
    EXPECT_EQ(message.properties(), (Hub_Properties{{"kind", "cmd"}, {"note", "a b"}}));
    EXPECT_EQ(message.systemProperties(),
              (Hub_Properties{{"$.mid", "m-9"}, {"$.to", "/devices/dev-1"}}));
    ASSERT_TRUE(harness->waitForEvents(1));
    EXPECT_EQ(harness->events()[0].message.body(), "ack");
}

TEST_F(Mqtt_Hub_Test, TwinIsFetchedCompleteOnRequestAndPatchesArrivePartial)
{
    const json twin = {{"desired", {{"$version", 3}, {"Telemetry", {{"Period", 60}}}}},
                       {"reported", {{"$version", 7}, {"desiredStatus", {{"version", 2}}}}}};
    harness->setTwin(twin);
    auto client = connectClient(plainSettings());
    ASSERT_EQ(recorder.twinGets.size(), 1u);
    EXPECT_EQ(recorder.twinGets[0].first, Hub_Twin_Update_State::COMPLETE);
    EXPECT_EQ(json::parse(recorder.twinGets[0].second), twin);

    harness->sendDesiredPatch({{"Telemetry", {{"Period", 30}}}});
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.twinUpdates.empty(); }));
    EXPECT_EQ(recorder.twinUpdates[0].first, Hub_Twin_Update_State::PARTIAL);
    // The patch arrives PARTIAL, and its $version is one past the desired version of 3 set above.
    // It does not set off another GET, since twinGets stays at one.
    EXPECT_EQ(json::parse(recorder.twinUpdates[0].second),
              (json{{"Telemetry", {{"Period", 30}}}, {"$version", 4}}));
    EXPECT_EQ(recorder.twinGets.size(), 1u);
}

TEST_F(Mqtt_Hub_Test, EachTwinRequestIsAnsweredOnceAndARequestBeforeTheLinkWaitsForIt)
{
    auto client = create(plainSettings());
    // Asked before any connection: sent once the link stands.
    ASSERT_EQ(client->getTwinAsync(twinGetRecorder()), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.twinGets.size() == 1; }));
    ASSERT_EQ(client->getTwinAsync(twinGetRecorder()), Hub_Result::OK);
    ASSERT_EQ(client->getTwinAsync(twinGetRecorder()), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.twinGets.size() == 3; }));
    EXPECT_EQ(client->getTwinAsync(nullptr), Hub_Result::INVALID_ARG);

    // The pause gives any duplicate answer time to arrive before counting. The lock is held
    // because client threads write to the recorder.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(harness->twinGets(), 3);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.twinGets.size(), 3u);
    for (const auto& answer : recorder.twinGets) {
        EXPECT_EQ(answer.first, Hub_Twin_Update_State::COMPLETE);
        EXPECT_EQ(json::parse(answer.second), harness->twin());
    }
}

TEST_F(Mqtt_Hub_Test, TwinRequestRefusedForNowIsAskedAgainAfterGrowingWaits)
{
    Mqtt_Hub_Settings settings = plainSettings();
    settings.twinRetryFirst = 40ms;
    settings.twinRetryMaximum = 80ms;
    auto client = create(settings);
    // The three refusals are answered with growing waits: 40 ms first, then capped at 80 ms, then
    // 80 ms. That puts at least 40 + 80 + 80 = 200 ms before the fourth GET succeeds.
    harness->failTwinGets({429, 503, 500});
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(client->getTwinAsync(twinGetRecorder()), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.twinGets.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 40ms + 80ms + 80ms);
    EXPECT_EQ(harness->twinGets(), 4);
    EXPECT_EQ(json::parse(recorder.twinGets[0].second), harness->twin());

    // Refused for good (not throttling, not a hub fault): the asker hears it
    // once, with no twin, and it is not asked again.
    harness->failTwinGets({400});
    ASSERT_EQ(client->getTwinAsync(twinGetRecorder()), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.twinGets.size() == 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(harness->twinGets(), 5);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.twinGets.size(), 2u);
    EXPECT_EQ(recorder.twinGets[1], std::make_pair(Hub_Twin_Update_State::COMPLETE, std::string()));
}

TEST_F(Mqtt_Hub_Test, ReportedStateGetsTheHubsStatus)
{
    auto client = connectClient(plainSettings());
    // Each result is stored as tag * 1000 + status, so 1204 means request 1 got 204 and 2400 means
    // request 2 got 400.
    auto status = [&](int tag) {
        return [this, tag](int code) {
            recorder.record([&] { recorder.reportedStatuses.push_back(tag * 1000 + code); });
        };
    };
    ASSERT_EQ(client->sendReportedState("{\"fotaStatus\":{\"Status\":\"x\"}}", status(1)), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.reportedStatuses.size() == 1; }));
    harness->setReportedStatus(400);
    ASSERT_EQ(client->sendReportedState("{\"bad\":1}", status(2)), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.reportedStatuses.size() == 2; }));

    EXPECT_EQ(recorder.reportedStatuses, (std::vector<int>{1204, 2400}));
    // The harness records even the rejected document, but only the accepted one is merged into the
    // twin's reported section.
    EXPECT_EQ(harness->reportedDocuments(),
              (std::vector<std::string>{"{\"fotaStatus\":{\"Status\":\"x\"}}", "{\"bad\":1}"}));
    EXPECT_EQ(harness->twin()["reported"]["fotaStatus"], (json{{"Status", "x"}}));
    // An empty document is refused with INVALID_ARG before anything is sent.
    EXPECT_EQ(client->sendReportedState("", status(3)), Hub_Result::INVALID_ARG);
}

TEST_F(Mqtt_Hub_Test, DirectMethodIsAnsweredWithTheCallbacksStatusAndBody)
{
    auto client = connectClient(plainSettings());
    const auto test = harness->callMethod("test", "{\"x\":1}");
    ASSERT_TRUE(test.has_value());
    EXPECT_EQ(test->status, 200);
    EXPECT_EQ(test->body, "{ \"Response\": \"did test\" }");

    // Method names are matched case-sensitively, so "Test" gets the callback's fallback: status -1
    // and "{ }".
    const auto other = harness->callMethod("Test", "null");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->status, -1);
    EXPECT_EQ(other->body, "{ }");
    EXPECT_EQ(recorder.methods, (std::vector<std::pair<std::string, std::string>>{
                                    {"test", "{\"x\":1}"}, {"Test", "null"}}));
}

TEST_F(Mqtt_Hub_Test, CallbackRegisteredWhileConnectedIsSubscribedAndFetchesTheTwin)
{
    auto client = create(plainSettings());
    ASSERT_EQ(client->setConnectionStatusCallback([&](Hub_Connection_Status s, Hub_Connection_Reason r) {
        recorder.record([&] { recorder.statuses.emplace_back(s, r); });
    }), Hub_Result::OK);
    ASSERT_TRUE(waitAuthenticated());

    // Registering while connected subscribes right away. The twin is fetched once, and a message
    // sent afterward is delivered.
    registerAll(*client);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.twinGets.size() == 1; }));
    harness->sendCloudMessage("late", "");
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 1; }));
    EXPECT_EQ(harness->twinGets(), 1);
}

TEST_F(Mqtt_Hub_Test, CloudMessageSentWhileTheDeviceIsAwayArrivesEvenBeforeItsCallbackIsSet)
{
    auto first = connectClient(plainSettings());
    // The second client records into the same recorder, so closed is reset. Otherwise its
    // callbacks would count as calls after close.
    destroy(first);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.closed = false;
    }
    // The hub keeps it for the device's session, and hands it over right after CONNACK.
    harness->sendCloudMessage("while away", "kind=cmd");

    auto client = create(plainSettings());
    ASSERT_EQ(client->setConnectionStatusCallback([&](Hub_Connection_Status s, Hub_Connection_Reason r) {
        recorder.record([&] { recorder.statuses.emplace_back(s, r); });
    }), Hub_Result::OK);
    // The first client's AUTHENTICATED is already in statuses, so the second client's connection
    // is the second one.
    ASSERT_TRUE(waitAuthenticated(2));
    auto* mqtt = dynamic_cast<Mqtt_Hub_Client*>(client.get());
    ASSERT_NE(mqtt, nullptr);
    // With no message callback set yet, the message the session kept is held in the client's queue
    // rather than dropped.
    ASSERT_TRUE(eventually([&] { return mqtt->queuedCloudMessages() == 1; }));

    ASSERT_EQ(client->setMessageCallback([&](const Hub_Message& message) {
        recorder.record([&] { recorder.messages.push_back(message); });
        return Hub_Message_Disposition::ACCEPTED;
    }), Hub_Result::OK);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 1; }));
    EXPECT_EQ(recorder.messages[0].body(), "while away");
    EXPECT_EQ(recorder.messages[0].property("kind"), "cmd");
}

TEST_F(Mqtt_Hub_Test, CloudMessagesWaitingForABusyCallbackAreBoundedAndAllDeliveredInOrder)
{
    Mqtt_Hub_Settings settings = plainSettings();
    // While the callback is busy, at most four messages wait in the client. The rest are held
    // back, not lost: all 30 arrive in order once it is released.
    settings.cloudMessageQueueLimit = 4;
    auto client = create(settings);
    auto* mqtt = dynamic_cast<Mqtt_Hub_Client*>(client.get());
    ASSERT_NE(mqtt, nullptr);
    std::promise<void> release;
    // A shared_future can be copied into the callback; a plain future is move-only and cannot be.
    std::shared_future<void> released = release.get_future().share();
    ASSERT_EQ(client->setMessageCallback([&, released](const Hub_Message& message) {
        released.wait();
        recorder.record([&] { recorder.messages.push_back(message); });
        return Hub_Message_Disposition::ACCEPTED;
    }), Hub_Result::OK);
    ASSERT_EQ(client->setConnectionStatusCallback([&](Hub_Connection_Status s, Hub_Connection_Reason r) {
        recorder.record([&] { recorder.statuses.emplace_back(s, r); });
    }), Hub_Result::OK);
    ASSERT_TRUE(waitAuthenticated());

    constexpr int kCount = 30;
    for (int i = 0; i < kCount; ++i) {
        harness->sendCloudMessage("m" + std::to_string(i), "");
    }
    ASSERT_TRUE(eventually([&] { return mqtt->queuedCloudMessages() == 4; }));
    // The pause shows the queue stays at its limit of four instead of growing as more messages
    // arrive.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(mqtt->queuedCloudMessages(), 4u);

    release.set_value();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == kCount; }));
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.messages.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(recorder.messages[i].body(), "m" + std::to_string(i));
    }
}

TEST_F(Mqtt_Hub_Test, ReportedStateWhoseLinkDropsGetsItsOneCallbackAndIsNotSentTwice)
{
    Mqtt_Hub_Settings settings = plainSettings();
    settings.retryMinimum = 300ms; // the harness is back before the client
    settings.retryMaximum = 300ms;
    auto client = connectClient(settings);
    // With the harness gone and the broker paused, nothing answers the request sent next.
    // broker.crash then drops the link while it is still open.
    harness.reset();
    broker.pause();
    auto status = [&](int tag) {
        return [this, tag](int code) {
            recorder.record([&] { recorder.reportedStatuses.push_back(tag * 1000 + code); });
        };
    };
    ASSERT_EQ(client->sendReportedState("{\"a\":1}", status(1)), Hub_Result::OK);
    std::this_thread::sleep_for(50ms);
    broker.crash();
    // The dropped request gets its one callback with kReportedStateNoAnswer. The new harness sees
    // only {"b":2} afterward, so the dropped request is not resent.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.reportedStatuses.size() == 1; }));
    // Made while the link is down: waits for the next one.
    ASSERT_EQ(client->sendReportedState("{\"b\":2}", status(2)), Hub_Result::OK);
    waitForTheDrop();
    broker.start();
    // The harness is rebuilt on the restarted broker so that it can answer the request held back
    // while the link was down.
    harness = std::make_unique<Hub_Harness>(broker.port(), kDeviceId);

    ASSERT_TRUE(recorder.waitFor([&] { return recorder.reportedStatuses.size() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(harness->reportedDocuments(), std::vector<std::string>{"{\"b\":2}"});
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.reportedStatuses, (std::vector<int>{1000 + kReportedStateNoAnswer, 2204}));
}

TEST_F(Mqtt_Hub_Test, ReportedStateUnansweredWhenTheClientIsDestroyedGetsItsOneCallback)
{
    auto client = connectClient(plainSettings());
    broker.pause();
    ASSERT_EQ(client->sendReportedState("{\"a\":1}", [&](int status) {
        recorder.record([&] { recorder.reportedStatuses.push_back(status); });
    }), Hub_Result::OK);
    // destroy sets closed only after reset returns, so the no-answer callback has to come during
    // destruction for callbacksAfterClose to stay 0.
    destroy(client);
    broker.resume();
    // The pause after resuming the broker leaves time for any late or repeated callback to show up
    // in the checks.
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.reportedStatuses, (std::vector<int>{kReportedStateNoAnswer}));
    EXPECT_EQ(recorder.callbacksAfterClose, 0);
}
