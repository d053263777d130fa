/*
 * Tests for Azure_Cloud's connect, disconnect, status handling, direct methods and destruction,
 * run against fake hub, provisioning and web-service objects. The connect path traced here
 * registers the chosen scope and creates a hub client. It then sets options and a retry policy,
 * registers status, method and message callbacks, and waits up to hubAcceptWait for the hub to
 * accept the device. Only after that does it start a worker, whose "> started" log is polled for.
 * The EndpointConnected and StageConnected writes follow status changes on the hub's thread, so
 * tests await them before reading. Every failure is checked to leave no live client and
 * endpointIndex at -1.
 */
#include <syslog.h>
#include <time.h>

#include "tests/cloud/cloud_fixture.h"

using nlohmann::json;

TEST_F(Cloud_Test, ConnectProvisionsCreatesTheClientSetsItUpAndStartsTheWorker)
{
    Azure_Cloud& object = makeCloud();
    // Index 1 picks the secondary endpoint, so only its scope is registered and its host used.
    ASSERT_EQ(object.connect(1), 0);

    EXPECT_EQ(provisioning.registrations(), (std::vector<std::string>{"0ne0000000B"}));
    ASSERT_EQ(hub.creations().size(), 1u);
    EXPECT_EQ(hub.creations()[0].hubHost, "hub-secondary.example.net");
    // Provisioning still runs, but the client gets the file's device id.
    EXPECT_EQ(hub.creations()[0].deviceId, "dev-1");
    // Vector equality also fixes the order in which the options are set.
    EXPECT_EQ(hub.options(), (std::vector<std::pair<std::string, std::int64_t>>{{"sas_token_lifetime", 2592000},
                                                                                 {"sas_token_refresh_time", 2592000},
                                                                                 {"keepalive", 300},
                                                                                 {"messageTimeout", 120000}}));
    ASSERT_TRUE(hub.retryPolicy().has_value());
    EXPECT_EQ(hub.retryPolicy()->first, Hub_Retry_Policy::RANDOM);
    EXPECT_EQ(hub.retryPolicy()->second, 0u);
    const std::vector<std::string> registrations = hub.registrations();
    // Only the first three registrations are checked, and in this order; more may follow.
    ASSERT_GE(registrations.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(registrations.begin(), registrations.begin() + 3),
              (std::vector<std::string>{"status", "method", "message"}));
    EXPECT_EQ(object.endpointIndex(), 1);
    // The worker logs from its own thread, hence the polling.
    EXPECT_TRUE(eventually([&] { return capture.contains("> started"); }));
}

TEST_F(Cloud_Test, ConnectRefusesAnEndpointThatWasNotConfiguredWithoutProvisioning)
{
    json onlySecondary = completeConfig();
    // An empty primary host leaves that set unloaded, so connect returns -2 before any
    // provisioning or client creation.
    onlySecondary["iothub_endpoint_primary"] = "";
    writeConfig(onlySecondary);
    Azure_Cloud& object = makeCloud();

    EXPECT_EQ(object.connect(0), -2);
    EXPECT_TRUE(capture.has(LOG_INFO, "Requested primary endpoint, but primary endpoint was not loaded from config."));
    EXPECT_TRUE(provisioning.registrations().empty());
    EXPECT_TRUE(hub.creations().empty());

    json onlyPrimary = completeConfig();
    // The same refusal for the secondary set, this time caused by a missing stage.
    onlyPrimary.erase("stage_name_secondary");
    writeConfig(onlyPrimary);
    Azure_Cloud other(&state, dependencies());
    EXPECT_EQ(other.connect(1), -2);
    EXPECT_TRUE(
        capture.has(LOG_INFO, "Requested secondary endpoint, but secondary endpoint was not loaded from config."));
}

TEST_F(Cloud_Test, EveryConnectFailureLeavesNothingOpen)
{
    struct Case {
        const char* name;
        // Sets a single failure point on fresh fakes.
        std::function<void(Fake_Hub&, Fake_Provisioning&)> script;
        const char* logged;
        // Clients created before the failure: 0 when provisioning fails first, 1 otherwise.
        int created;
    } cases[] = {
        {"provisioning refused", [](Fake_Hub&, Fake_Provisioning& p) { p.setAnswer(Fake_Provisioning::refuse()); },
         "Failed to register primary ID Scope before connect", 0},
        {"no client", [](Fake_Hub& h, Fake_Provisioning&) { h.failNextCreate(); }, "Failed to create Azure cloud handle.",
         1},
        {"status callback", [](Fake_Hub& h, Fake_Provisioning&) { h.failRegistration(1); },
         "Failed to set connection status callback.", 1},
        {"method callback", [](Fake_Hub& h, Fake_Provisioning&) { h.failRegistration(2); },
         "Failed to register Device method callback.", 1},
        {"message callback", [](Fake_Hub& h, Fake_Provisioning&) { h.failRegistration(3); },
         "Failed to register Message callback.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes per case keep the creation and live-client counts at zero to start.
        Fake_Hub hubs;
        Fake_Provisioning provisioner;
        c.script(hubs, provisioner);
        Cloud_Dependencies deps = dependencies();
        deps.hubs = &hubs;
        deps.provisioning = &provisioner;
        Azure_Cloud object(&state, deps);
        // Cleared after construction so only connect's logs are checked.
        capture.clear();

        // A failure after trying returns -1, unlike the -2 for an endpoint that was never loaded.
        EXPECT_EQ(object.connect(0), -1);
        EXPECT_TRUE(capture.has(LOG_ERR, c.logged));
        EXPECT_EQ(static_cast<int>(hubs.creations().size()), c.created);
        // Zero even where a client was created: the failed connect destroyed it.
        EXPECT_EQ(hubs.liveClients(), 0);
        EXPECT_EQ(object.endpointIndex(), -1);
        // Nothing goes out through a client that is gone.
        EXPECT_NE(object.publish("a=b", "{}", "id"), 0);
    }
}

TEST_F(Cloud_Test, RefusedOptionsAreLoggedButDoNotFailTheConnect)
{
    // Refused options and a refused retry policy are only logged; the connect still returns 0.
    hub.failOption("keepalive");
    hub.failOption("messageTimeout");
    hub.failRetryPolicy();
    ASSERT_EQ(makeCloud().connect(0), 0);
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to set keepalive."));
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to set message timeout."));
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to set retry policy."));
    // The SAS token options are not failed here, so nothing about them is logged.
    EXPECT_FALSE(capture.contains("SAS token"));
}

TEST_F(Cloud_Test, ConnectionStatusAndDisconnectWriteTheConnectedParameters)
{
    Azure_Cloud& object = makeCloud();
    ASSERT_EQ(object.connect(1), 0);
    // connect returns on the hub's word; the acceptance's writes follow on its thread.
    hub.awaitAcceptances();
    const std::size_t before = web.posts().size();

    ASSERT_TRUE(hub.setConnectionStatus(Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK));
    EXPECT_TRUE(capture.has(LOG_INFO, "The device client is connected to iothub. Result "
                                      "<IOTHUB_CLIENT_CONNECTION_AUTHENTICATED> Reason <IOTHUB_CLIENT_CONNECTION_OK>"));
    ASSERT_TRUE(hub.setConnectionStatus(Hub_Connection_Status::UNAUTHENTICATED, Hub_Connection_Reason::NO_NETWORK));
    EXPECT_TRUE(capture.contains("The device client has been disconnected.  Result <"));
    EXPECT_EQ(object.disconnect(), 0);
    EXPECT_EQ(object.endpointIndex(), -1);
    EXPECT_EQ(hub.liveClients(), 0);

    const Parameter_Writes writes = parameterWrites();
    // Pairs from the authenticated status, the unauthenticated status and disconnect. Only the
    // endpoint is cleared to "", while StageConnected keeps "stage-b" throughout.
    const Parameter_Writes expected = {
        {"/parameters/Telemetry/EndpointConnected", "hub-secondary.example.net"},
        {"/parameters/Telemetry/StageConnected", "stage-b"},
        {"/parameters/Telemetry/EndpointConnected", ""},
        {"/parameters/Telemetry/StageConnected", "stage-b"},
        {"/parameters/Telemetry/EndpointConnected", ""},
        {"/parameters/Telemetry/StageConnected", "stage-b"},
    };
    EXPECT_EQ(Parameter_Writes(writes.begin() + static_cast<long>(before), writes.end()), expected);
}

TEST_F(Cloud_Test, DirectMethodTestIsAnsweredAndEveryOtherNameRefused)
{
    ASSERT_EQ(makeCloud().connect(0), 0);
    const auto answered = hub.invokeMethod("test", "{}");
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->first, 200);
    EXPECT_EQ(answered->second, "{ \"Response\": \"did test\" }");
    // 26 is the visible length of the text, so the size excludes any terminator.
    EXPECT_EQ(answered->second.size(), 26u);
    // Names match exactly: "Test" and the empty name are refused just like an unknown one.
    for (const char* name : {"Test", "reboot", ""}) {
        const auto refused = hub.invokeMethod(name, "{}");
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->first, -1);
        EXPECT_EQ(refused->second, "{ }");
    }
    const auto traces = capture.traces();
    // The trace puts the name and the payload on their own lines.
    EXPECT_NE(std::find(traces.begin(), traces.end(), "callback from: <test> with payload:\n{}\n"), traces.end());
}

TEST_F(Cloud_Test, DestroyingTheCloudStopsItsWorkerAndClient)
{
    {
        // The block scope makes the destructor run before the counts below.
        Azure_Cloud object(&state, dependencies());
        ASSERT_EQ(object.connect(0), 0);
        // A second connect replaces the client; its old worker ends too.
        ASSERT_EQ(object.connect(1), 0);
        EXPECT_EQ(hub.liveClients(), 1);
    }
    EXPECT_EQ(hub.liveClients(), 0);
    // Two destroyed clients: one by the reconnect and one by the destructor.
    EXPECT_EQ(hub.destroyedClients(), 2);
}

namespace {

// CPU time used by the calling thread only, which separates a sleeping wait from a busy loop.
std::chrono::nanoseconds threadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

// A hub that never accepts the device: the attempt sleeps through its bounded
// wait, then fails with the client closed, no worker and nothing marked connected.
TEST_F(Cloud_Test, ConnectFailsWithTheClientClosedWhenTheHubDoesNotAcceptTheDeviceInTime)
{
    hub.acceptDevices(false);
    Cloud_Dependencies deps = dependencies();
    // 400 ms, which the log states as "0.4 s".
    deps.hubAcceptWait = std::chrono::milliseconds(400);
    Azure_Cloud object(&state, deps);

    const auto started = std::chrono::steady_clock::now();
    const auto cpuBefore = threadCpuTime();
    EXPECT_EQ(object.connect(1), -1);
    const auto cpu = threadCpuTime() - cpuBefore;
    const auto waited = std::chrono::steady_clock::now() - started;

    EXPECT_GE(waited, std::chrono::milliseconds(400));
    // Under 50 ms of CPU across a wait of at least 400 ms means connect blocks rather than polls.
    EXPECT_LT(cpu, std::chrono::milliseconds(50)) << "the wait spins";
    EXPECT_TRUE(capture.has(LOG_ERR, "The hub <hub-secondary.example.net> did not accept the device within 0.4 s."));
    EXPECT_EQ(hub.creations().size(), 1u);
    EXPECT_EQ(hub.liveClients(), 0);
    EXPECT_EQ(object.endpointIndex(), -1);
    EXPECT_FALSE(capture.contains("> started"));
    // The hub never accepted, so no EndpointConnected write of any kind may appear.
    for (const auto& write : parameterWrites()) {
        EXPECT_NE(write.first, "/parameters/Telemetry/EndpointConnected") << write.second;
    }
    // With the client closed, publish has nothing to send through.
    EXPECT_NE(object.publish("a=b", "{}", ""), 0);
}

// The wait ends as soon as the hub accepts the device, after a refusal first.
TEST_F(Cloud_Test, ConnectSucceedsOnceTheHubAcceptsTheDeviceWithinTheWait)
{
    hub.acceptDevices(false);
    Cloud_Dependencies deps = dependencies();
    deps.hubAcceptWait = std::chrono::seconds(20);
    Azure_Cloud object(&state, deps);

    // Retries until a status is taken, sends a refusal, then accepts 200 ms later.
    std::thread playHub([&] {
        ASSERT_TRUE(eventually([&] {
            return hub.setConnectionStatus(Hub_Connection_Status::UNAUTHENTICATED, Hub_Connection_Reason::NO_NETWORK);
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        hub.setConnectionStatus(Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK);
    });
    const auto started = std::chrono::steady_clock::now();
    const int result = object.connect(0);
    const auto waited = std::chrono::steady_clock::now() - started;
    playHub.join();

    EXPECT_EQ(result, 0);
    // At least 200 ms because acceptance came after the sleep, and far below the 20 s bound, so
    // connect returns on acceptance and not by timeout.
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(object.endpointIndex(), 0);
    EXPECT_TRUE(eventually([&] { return capture.contains("> started"); }));
    Parameter_Writes connected;
    for (const auto& write : parameterWrites()) {
        if (write.first == "/parameters/Telemetry/EndpointConnected") connected.push_back(write);
    }
    // The refusal writes "" first, then the acceptance writes the primary host.
    EXPECT_EQ(connected, (Parameter_Writes{{"/parameters/Telemetry/EndpointConnected", ""},
                                           {"/parameters/Telemetry/EndpointConnected", "hub-primary.example.net"}}));
}

namespace {

// The value of the last "EndpointConnected" write, "(none)" when there was none.
std::string lastEndpointConnected(const Parameter_Writes& writes)
{
    // "(none)" tells a missing write apart from a write of "".
    std::string last = "(none)";
    for (const auto& write : writes) {
        if (write.first == "/parameters/Telemetry/EndpointConnected") last = write.second;
    }
    return last;
}

} // namespace

// A web service slower over every write than a connect waits for the hub: the
// hub's word alone decides the connect, and once the writes are over
// "EndpointConnected" names a hub only while the device is connected to it.
TEST_F(Cloud_Test, TheHubsWordAloneDecidesTheConnectAndEndpointConnectedFollowsTheLink)
{
    constexpr std::chrono::milliseconds kWait(1000);
    // A write takes longer than the whole accept wait, so a connect that awaited any write would
    // be caught by its duration.
    constexpr std::chrono::milliseconds kWrite(1500);
    struct Case {
        const char* name;
        bool accepted; // the hub accepts the first connect at once, or never
        // What follows the first connect, once the web service answers at once again.
        std::function<void(Azure_Cloud&, Fake_Hub&)> then;
        int liveClients;
        std::string endsNaming;
    } cases[] = {
        {"the hub accepts at once", true, [](Azure_Cloud&, Fake_Hub&) {}, 1, "hub-primary.example.net"},
        {"the hub never accepts", false, [](Azure_Cloud&, Fake_Hub&) {}, 0, "(none)"},
        {"a connect the hub never accepts replaces an accepted client while its writes are under way", true,
         [](Azure_Cloud& object, Fake_Hub& hubs) {
             hubs.acceptDevices(false);
             EXPECT_EQ(object.connect(1), -1);
         },
         0, ""},
        {"a switch: disconnect, then a hub that never accepts", true,
         [](Azure_Cloud& object, Fake_Hub& hubs) {
             EXPECT_EQ(object.disconnect(), 0);
             hubs.acceptDevices(false);
             EXPECT_EQ(object.connect(1), -1);
         },
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Hub hubs;
        hubs.acceptDevices(c.accepted);
        Cloud_Dependencies deps = dependencies();
        deps.hubs = &hubs;
        deps.hubAcceptWait = kWait;
        Azure_Cloud object(&state, deps);
        const std::size_t before = web.posts().size();
        capture.clear();
        // Every web write now takes 1500 ms until replyNormally.
        web.replyAfter(kWrite);

        const auto started = std::chrono::steady_clock::now();
        const int first = object.connect(0);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (c.accepted) {
            EXPECT_EQ(first, 0);
            // Finishing before one write could end shows the accepted connect did not wait on the
            // web service.
            EXPECT_LT(took.count(), kWrite.count()) << "ms: the connect waited for a web-service write";
            EXPECT_EQ(object.endpointIndex(), 0);
            // The acceptance's first write is under way, slow; the next ones are not.
            EXPECT_TRUE(eventually([&] { return web.posts().size() > before; }));
            web.replyNormally();
        } else {
            EXPECT_EQ(first, -1);
            EXPECT_TRUE(
                capture.has(LOG_ERR, "The hub <hub-primary.example.net> did not accept the device within 1.0 s."));
            web.replyNormally();
        }
        // Follow-up steps that run while the acceptance's writes may still be under way.
        c.then(object, hubs);
        // Every write under way ends.
        hubs.awaitAcceptances();

        // endsNaming is "" where a later failed connect or a disconnect cleared the name, and
        // "(none)" where the hub never accepted and nothing was written.
        EXPECT_EQ(hubs.liveClients(), c.liveClients);
        const Parameter_Writes writes = parameterWrites();
        EXPECT_EQ(lastEndpointConnected(Parameter_Writes(writes.begin() + static_cast<long>(before), writes.end())),
                  c.endsNaming);
    }
}
