/*
 * These tests drive Fake_Hub and Fake_Provisioning, which create clients and record what those
 * clients do: creations, options, events, registrations, twin requests and security calls. A test
 * arms a scripted failure first, and it hits only the matching call that follows. The test then
 * plays the hub side by delivering messages, pushing twins, setting connection status, answering
 * requests and confirming events. Each of these returns whether a live client with the matching
 * callback or pending request took it. Destroying a client ends its pending work and shuts out any
 * later hub action.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/fake_hub_client.h"
#include "tests/support/fake_provisioning.h"

using namespace std::chrono_literals;

namespace {

// Every test in this file creates its clients through this helper, so each recorded creation
// carries device id "dev-1".
std::unique_ptr<Hub_Client_Iface> create(Fake_Hub& hub)
{
    return hub.createFromDeviceAuth("hub.example.net", "dev-1", Hub_Transport::MQTT);
}

// Registers the method, message, twin and twin-get callbacks in that order. Returns OK only if all
// four succeed; otherwise it returns the last failure. A braced list evaluates its elements left
// to right, so the three calls in the loop's list run in the order written.
Hub_Result registerAllButStatus(Hub_Client_Iface& client)
{
    Hub_Result worst = client.setMethodCallback(
        [](const std::string&, const std::string&, std::string& response) {
            // The method callback answers every method with status 200 and body "{ }".
            response = "{ }";
            return 200;
        });
    for (Hub_Result r :
         {client.setMessageCallback([](const Hub_Message&) { return Hub_Message_Disposition::ACCEPTED; }),
          client.setTwinCallback([](Hub_Twin_Update_State, const std::string&) {}),
          client.getTwinAsync([](Hub_Twin_Update_State, const std::string&) {})}) {
        // A later failure overwrites an earlier one, so the result is the last failure, not the
        // first.
        if (r != Hub_Result::OK) worst = r;
    }
    return worst;
}

} // namespace

TEST(FakeHub, ScriptedFailures)
{
    Fake_Hub hub;
    // Only the next creation fails. Both attempts appear in creations(), so a failed creation is
    // recorded too.
    hub.failNextCreate();
    EXPECT_EQ(create(hub), nullptr);
    auto client = create(hub);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(hub.creations().size(), 2u);
    EXPECT_EQ(hub.creations()[1].deviceId, "dev-1");

    // The armed option fails with ERROR. An unknown name is rejected with INVALID_ARG whether or
    // not it is armed. Only the one option that succeeded ends up in options().
    hub.failOption("keepalive");
    EXPECT_EQ(client->setOption("keepalive", 300), Hub_Result::ERROR);
    EXPECT_EQ(client->setOption("messageTimeout", 120000), Hub_Result::OK);
    EXPECT_EQ(client->setOption("bogus", 1), Hub_Result::INVALID_ARG);
    EXPECT_EQ(hub.options(), (std::vector<std::pair<std::string, std::int64_t>>{{"messageTimeout", 120000}}));

    // One send fails with the scripted result. The send after it succeeds, and only that event is
    // recorded.
    hub.failNextSend(Hub_Result::INDEFINITE_TIME);
    EXPECT_EQ(client->sendEventAsync(Hub_Message::createFromString("x"), nullptr), Hub_Result::INDEFINITE_TIME);
    EXPECT_EQ(client->sendEventAsync(Hub_Message::createFromString("y"), nullptr), Hub_Result::OK);
    EXPECT_EQ(hub.events().size(), 1u);

    // Counting registrations from the hub's start, the third is this client's setMessageCallback,
    // after status and method. It returns ERROR and is missing from registrations(), while
    // getTwinAsync is listed as "twinGet".
    hub.failRegistration(3);
    auto second = create(hub);
    EXPECT_EQ(second->setConnectionStatusCallback([](Hub_Connection_Status, Hub_Connection_Reason) {}),
              Hub_Result::OK);
    EXPECT_EQ(registerAllButStatus(*second), Hub_Result::ERROR);
    EXPECT_EQ(hub.registrations(), (std::vector<std::string>{"status", "method", "twin", "twinGet"}));
}

// Events are numbered in send order: 0, 2 and 3 are tracked, and 1 has no callback. Confirming an
// event a second time, or confirming an untracked one, returns false. Destroying the client
// confirms every event still pending with BECAUSE_DESTROY.
TEST(FakeHub, EveryTrackedEventIsConfirmedExactlyOnce)
{
    Fake_Hub hub;
    auto client = create(hub);
    std::vector<Hub_Confirmation> results;
    auto track = [&](Hub_Confirmation r) { results.push_back(r); };
    Hub_Message message = Hub_Message::createFromString("body");
    message.setProperty("type", "recorded");
    ASSERT_EQ(client->sendEventAsync(message, track), Hub_Result::OK);
    ASSERT_EQ(client->sendEventAsync(message, nullptr), Hub_Result::OK);
    ASSERT_EQ(client->sendEventAsync(message, track), Hub_Result::OK);
    ASSERT_EQ(client->sendEventAsync(message, track), Hub_Result::OK);

    EXPECT_TRUE(hub.confirmEvent(0, Hub_Confirmation::OK));
    EXPECT_FALSE(hub.confirmEvent(0, Hub_Confirmation::OK));
    EXPECT_FALSE(hub.confirmEvent(1, Hub_Confirmation::OK)); // untracked
    EXPECT_TRUE(hub.confirmEvent(2, Hub_Confirmation::MESSAGE_TIMEOUT));
    // This body is one byte over kMaxEventBytes and is refused with INVALID_SIZE. Its callback
    // never fires, because results ends with three entries.
    EXPECT_EQ(client->sendEventAsync(Hub_Message::createFromString(std::string(kMaxEventBytes + 1, 'x')), track),
              Hub_Result::INVALID_SIZE);
    std::vector<int> reported;
    ASSERT_EQ(client->sendReportedState("{\"a\":1}", [&](int status) { reported.push_back(status); }),
              Hub_Result::OK);
    // Destroying the client answers the open reported-state request with kReportedStateNoAnswer.
    // It also confirms event 3, which is why confirmAll afterwards finds nothing pending.
    client.reset();
    EXPECT_EQ(reported, (std::vector<int>{kReportedStateNoAnswer}));
    EXPECT_EQ(hub.confirmAll(Hub_Confirmation::OK), 0);

    EXPECT_EQ(results, (std::vector<Hub_Confirmation>{Hub_Confirmation::OK, Hub_Confirmation::MESSAGE_TIMEOUT,
                                                      Hub_Confirmation::BECAUSE_DESTROY}));
    const auto events = hub.events();
    EXPECT_EQ(events[0].message.property("type"), "recorded");
    EXPECT_FALSE(events[1].tracked);
    EXPECT_EQ(events[3].confirmation, Hub_Confirmation::BECAUSE_DESTROY);
}

TEST(FakeHub, PlaysTheHubTowardTheLiveClientOnly)
{
    Fake_Hub hub;
    auto client = create(hub);
    // A raw pointer lets the callback reach its own client without owning it. The hub stops
    // delivering once the client is reset, as the end of the test checks.
    Hub_Client_Iface* self = client.get();
    std::vector<std::string> seen;
    client->setMessageCallback([&, self](const Hub_Message& message) {
        seen.push_back("message " + message.body());
        // The fake must allow this re-entrant send from inside a delivery; it becomes events()[0].
        self->sendEventAsync(Hub_Message::createFromString("ack"), nullptr); // calls back in
        return Hub_Message_Disposition::ABANDONED;
    });
    client->setTwinCallback([&](Hub_Twin_Update_State s, const std::string& p) {
        // The name functions take int, so the enum is cast.
        seen.push_back(std::string(twinUpdateStateName(static_cast<int>(s))) + " " + p);
    });
    client->setConnectionStatusCallback([&](Hub_Connection_Status s, Hub_Connection_Reason) {
        seen.push_back(connectionStatusName(static_cast<int>(s)));
    });
    // Waits for the acceptance that registering the status callback set off, so the first
    // AUTHENTICATED is in seen before the hub acts.
    hub.awaitAcceptances();
    // This becomes reported-state request 0, which is answered once below with 204.
    client->sendReportedState("{\"a\":1}", [&](int status) { seen.push_back(std::to_string(status)); });

    EXPECT_EQ(hub.deliverMessage(Hub_Message::createFromByteArray("m")), Hub_Message_Disposition::ABANDONED);
    EXPECT_TRUE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, "{}"));
    // No getTwinAsync is pending, so there is nothing to answer. invokeMethod below returns no
    // value for the same reason: no method callback is set.
    EXPECT_FALSE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, "{}")); // not registered
    EXPECT_TRUE(hub.setConnectionStatus(Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK));
    EXPECT_TRUE(hub.answerReportedState(0, 204));
    EXPECT_FALSE(hub.answerReportedState(0, 204));
    EXPECT_FALSE(hub.invokeMethod("test", "{}").has_value());
    EXPECT_EQ(hub.events()[0].message.body(), "ack");

    client.reset();
    EXPECT_EQ(hub.liveClients(), 0);
    EXPECT_EQ(hub.destroyedClients(), 1);
    EXPECT_FALSE(hub.deliverMessage(Hub_Message::createFromByteArray("late")).has_value());
    EXPECT_FALSE(hub.pushTwin(Hub_Twin_Update_State::PARTIAL, "{}"));
    // The first status: the hub accepted the device once its status callback was registered.
    EXPECT_EQ(seen, (std::vector<std::string>{"IOTHUB_CLIENT_CONNECTION_AUTHENTICATED", "message m",
                                              "DEVICE_TWIN_UPDATE_PARTIAL {}",
                                              "IOTHUB_CLIENT_CONNECTION_AUTHENTICATED", "204"}));
}

// With acceptance off, registering the status callback produces no status, but a status the hub
// sets explicitly still reaches the client.
TEST(FakeHub, HubThatDoesNotAcceptTheDeviceTellsNewClientsNothing)
{
    Fake_Hub hub;
    hub.acceptDevices(false);
    auto client = create(hub);
    int statuses = 0;
    client->setConnectionStatusCallback([&](Hub_Connection_Status, Hub_Connection_Reason) { ++statuses; });
    hub.awaitAcceptances();
    EXPECT_EQ(statuses, 0);
    EXPECT_TRUE(hub.setConnectionStatus(Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK));
    EXPECT_EQ(statuses, 1);
}

TEST(FakeHub, AnswersEachTwinRequestOnceAndNeverAfterItsClientIsGone)
{
    Fake_Hub hub;
    auto client = create(hub);
    std::vector<std::string> answers;
    auto record = [&](const std::string& tag) {
        // tag is captured by copy because the parameter of record is gone once record returns;
        // answers is captured by reference.
        return [&, tag](Hub_Twin_Update_State state, const std::string& payload) {
            answers.push_back(tag + " " + twinUpdateStateName(static_cast<int>(state)) + " " + payload);
        };
    };
    // A null callback is refused and not sent, so only two requests are counted.
    EXPECT_EQ(client->getTwinAsync(nullptr), Hub_Result::INVALID_ARG);
    ASSERT_EQ(client->getTwinAsync(record("a")), Hub_Result::OK);
    ASSERT_EQ(client->getTwinAsync(record("b")), Hub_Result::OK);
    EXPECT_EQ(hub.twinGetRequests(), 2);
    // Pending requests are answered first in, first out: "a" gets {1} and "b" gets {2}. A third
    // answer finds nothing pending.
    EXPECT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, "{1}"));
    EXPECT_TRUE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, "{2}"));
    EXPECT_FALSE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, "{3}"));
    ASSERT_EQ(client->getTwinAsync(record("c")), Hub_Result::OK);
    EXPECT_EQ(hub.pendingTwinGets(), 1);
    // Destroying the client drops request "c" without ever calling it, unlike reported state,
    // which gets an answer on destroy.
    client.reset();
    EXPECT_EQ(hub.pendingTwinGets(), 0);
    EXPECT_FALSE(hub.answerTwinGet(Hub_Twin_Update_State::COMPLETE, "{4}"));
    EXPECT_EQ(answers, (std::vector<std::string>{"a DEVICE_TWIN_UPDATE_COMPLETE {1}",
                                                 "b DEVICE_TWIN_UPDATE_COMPLETE {2}"}));
}

TEST(FakeHub, DestroyWaitsForARunningCallback)
{
    Fake_Hub hub;
    auto client = create(hub);
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    client->setMessageCallback([&](const Hub_Message&) {
        // Signals before blocking, so the main thread starts destroying only while the callback is
        // known to be running.
        entered.set_value();
        release.get_future().wait();
        finished = true;
        return Hub_Message_Disposition::ACCEPTED;
    });
    std::thread hubThread([&] { hub.deliverMessage(Hub_Message::createFromByteArray("x")); });
    entered.get_future().wait();
    auto destroyed = std::async(std::launch::async, [&] { client.reset(); });
    // 50 ms with reset still not done shows destruction blocks on the running callback.
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
    // The callback must be released before waiting on destroyed, or both threads would wait on
    // each other.
    release.set_value();
    destroyed.wait();
    EXPECT_TRUE(finished);
    hubThread.join();
}

TEST(FakeProvisioning, AnswersPerIdScope)
{
    Fake_Provisioning service;
    service.setAnswerFor("0ne-primary", Fake_Provisioning::ok("dev-42", "hub.example.net"));
    service.setAnswerFor("0ne-refused", Fake_Provisioning::refuse(Prov_Result::DISABLED));
    // Any scope without its own answer gets never(): no result callback, only a CONNECTED status.
    service.setAnswer(Fake_Provisioning::never());
    EXPECT_EQ(service.securityInit(Secure_Device_Type::TPM), 0);

    struct Outcome {
        int calls = 0;
        Prov_Result result = Prov_Result::ERROR;
        std::string hub;
        std::string device;
        std::vector<Prov_Reg_Status> statuses;
    };
    auto run = [&](const std::string& scope) {
        Outcome outcome;
        auto client = service.create("global.example.net", scope, Provisioning_Transport::AMQP);
        // Outcome is read after run returns, so the expected counts rely on the fake calling back
        // during registerDevice. registerDevice returns OK even when the answer is a refusal or
        // silence.
        EXPECT_EQ(client->registerDevice(
                      [&](Prov_Result r, const std::string& hub, const std::string& device) {
                          ++outcome.calls;
                          outcome.result = r;
                          outcome.hub = hub;
                          outcome.device = device;
                      },
                      [&](Prov_Reg_Status s) { outcome.statuses.push_back(s); }),
                  Prov_Result::OK);
        return outcome;
    };
    const Outcome ok = run("0ne-primary");
    EXPECT_EQ(ok.calls, 1);
    EXPECT_EQ(ok.result, Prov_Result::OK);
    EXPECT_EQ(ok.device, "dev-42");
    EXPECT_EQ(ok.hub, "hub.example.net");
    const Outcome refused = run("0ne-refused");
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.result, Prov_Result::DISABLED);
    const Outcome silent = run("0ne-other");
    EXPECT_EQ(silent.calls, 0);
    EXPECT_EQ(silent.statuses, (std::vector<Prov_Reg_Status>{Prov_Reg_Status::CONNECTED}));

    // The failed creation adds nothing to registrations(). The failed securityInit is still
    // counted, which gives two inits.
    service.failNextCreate();
    EXPECT_EQ(service.create("g", "s", Provisioning_Transport::AMQP), nullptr);
    service.failSecurityInit(-1);
    EXPECT_EQ(service.securityInit(Secure_Device_Type::TPM), -1);
    service.securityDeinit();
    EXPECT_EQ(service.securityInits(), 2);
    EXPECT_EQ(service.securityDeinits(), 1);
    EXPECT_EQ(service.registrations(), (std::vector<std::string>{"0ne-primary", "0ne-refused", "0ne-other"}));
}
