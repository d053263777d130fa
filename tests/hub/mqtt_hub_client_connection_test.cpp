/*
 * Integration tests that run the MQTT hub client against the fixture's broker, a hub harness
 * standing in for the cloud side, and a recorder that collects the client's status, confirmation
 * and twin callbacks. The tests cover reconnecting after the broker restarts, options and retry
 * policies set after creation, SAS token renewal by reconnecting, the factory's argument checks,
 * and TLS server verification. A typical test creates a client, registers the recorder with
 * registerAll, waits for the expected number of authentications, and then reads recorder state
 * under recorder.mutex, because the callbacks arrive on the client's threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/hub/mqtt_fixture.h"
#include "tests/support/tcp_peer.h"
#include "tests/support/test_certificates.h"

using namespace std::chrono_literals;

namespace {

// Credential stub that builds a token from the host, the device and a running call number. Tests
// use it to count how many tokens the client requested and to see the lifetime it asked for. Both
// fields are atomic because sasToken runs on the client's threads while the test thread reads
// them.
class Counting_Credential : public Hub_Credential_Iface {
public:
    bool sasToken(const std::string& host, const std::string& device, std::int64_t lifetime,
                  std::string& token) override
    {
        lastLifetime = lifetime;
        // For example, host "hub.example.net" and device "dev-1" on the first call give
        // "SharedAccessSignature sr=hub.example.net%2Fdevices%2Fdev-1&n=1". The n suffix makes
        // every token distinct.
        token = "SharedAccessSignature sr=" + host + "%2Fdevices%2F" + device + "&n=" +
                std::to_string(++calls);
        return true;
    }
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> lastLifetime{0};
};

} // namespace

// Events sent while the broker is down must be queued and, after the restart, delivered exactly
// once and in order. The twin callback must receive the full twin once, and the status sequence
// must report the drop only once.
TEST_F(Mqtt_Hub_Test, BrokerRestartReconnectsHandsTheTwinCallbackTheFullTwinAndDeliversQueuedEventsOnce)
{
    Mqtt_Hub_Settings settings = plainSettings();
    auto client = connectClient(settings);

    harness.reset(); // its durable session collects what is published until it returns
    broker.stop();
    // Waiting for the second status, UNAUTHENTICATED, ensures the client has noticed the drop
    // before the events are sent, so they are queued rather than in flight.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.statuses.size() >= 2; }));
    for (int tag = 1; tag <= 3; ++tag) {
        ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("queued " + std::to_string(tag)),
                                         recorder.confirmation(tag)),
                  Hub_Result::OK);
    }
    // Desired changed while the device was away: it gets the whole twin, once.
    const nlohmann::json twin = {{"desired", {{"$version", 5}, {"Telemetry", {{"Period", 10}}}}},
                                 {"reported", {{"$version", 2}}}};
    broker.start();
    // The new harness serves a twin whose desired part the client has not seen, which is what
    // triggers the COMPLETE twin callback checked below.
    harness = std::make_unique<Hub_Harness>(broker.port(), kDeviceId, "hub-harness", twin);

    ASSERT_TRUE(waitAuthenticated(2));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.confirmations.size() == 3; }));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.twinUpdates.size() == 1; }));
    ASSERT_TRUE(harness->waitForEvents(3));
    // This gives any duplicate event or second twin callback time to show up before the counts are
    // checked.
    std::this_thread::sleep_for(200ms);

    const auto events = harness->events();
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].message.body(), "queued " + std::to_string(i + 1));
    }
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.twinUpdates[0].first, Hub_Twin_Update_State::COMPLETE);
    // Comparing parsed JSON makes the check independent of key order and whitespace in the
    // delivered string.
    EXPECT_EQ(nlohmann::json::parse(recorder.twinUpdates[0].second), twin);
    EXPECT_EQ(recorder.twinUpdates.size(), 1u);
    EXPECT_EQ(recorder.twinGets.size(), 1u); // the one-shot request is not repeated
    EXPECT_EQ(harness->twinGets(), 1);
    // The exact list proves that the retries made while the broker was down added no extra
    // UNAUTHENTICATED entries.
    EXPECT_EQ(recorder.statuses,
              (std::vector<std::pair<Hub_Connection_Status, Hub_Connection_Reason>>{
                  {Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK},
                  {Hub_Connection_Status::UNAUTHENTICATED, Hub_Connection_Reason::COMMUNICATION_ERROR},
                  {Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK}}));
    for (const auto& confirmation : recorder.confirmations) {
        EXPECT_EQ(confirmation.second, Hub_Confirmation::OK);
    }
}

// Options and a retry policy set between create and registerAll must take effect on the very first
// connection.
TEST_F(Mqtt_Hub_Test, ConnectsAsTheDeviceWithTheOptionsSetAfterCreation)
{
    Counting_Credential credential;
    Mqtt_Hub_Settings settings = plainSettings();
    settings.credentials = &credential;
    auto client = create(settings);
    ASSERT_EQ(client->setOption("keepalive", 300), Hub_Result::OK);
    ASSERT_EQ(client->setOption("sas_token_lifetime", 2592000), Hub_Result::OK);
    ASSERT_EQ(client->setOption("sas_token_refresh_time", 2592000), Hub_Result::OK);
    ASSERT_EQ(client->setOption("messageTimeout", 120000), Hub_Result::OK);
    // Option names are case-sensitive: "keepalive" is accepted above, but "keepAlive" is refused.
    ASSERT_EQ(client->setOption("keepAlive", 300), Hub_Result::INVALID_ARG);
    ASSERT_EQ(client->setRetryPolicy(Hub_Retry_Policy::RANDOM, 0), Hub_Result::OK);
    // With a timeout of 0, RANDOM is accepted but EXPONENTIAL_BACKOFF is refused.
    ASSERT_EQ(client->setRetryPolicy(Hub_Retry_Policy::EXPONENTIAL_BACKOFF, 0),
              Hub_Result::INVALID_ARG);
    registerAll(*client);
    ASSERT_TRUE(waitAuthenticated());

    // A refresh time of 2592000 s means no renewal can happen during the test, so exactly one
    // token is requested.
    EXPECT_EQ(credential.calls, 1);
    EXPECT_EQ(credential.lastLifetime, 2592000);
    const std::string log = broker.log();
    // The k300 in the broker's connect line shows that the keepalive set after creation reached
    // the CONNECT packet, along with the client id and a username built from the host and device.
    EXPECT_NE(log.find("as dev-1 (p2, c0, k300, u'hub.example.net/dev-1/?api-version=2021-04-12')"),
              std::string::npos)
        << log;
}

// With a refresh time of 1 s, the client renews by disconnecting and reconnecting with a fresh
// token. The renewal shows up as statuses[1] with EXPIRED_SAS_TOKEN, followed by a second
// authentication.
TEST_F(Mqtt_Hub_Test, TokenIsRenewedByReconnectingAfterTheRefreshTime)
{
    Counting_Credential credential;
    Mqtt_Hub_Settings settings = plainSettings();
    settings.credentials = &credential;
    auto client = create(settings);
    ASSERT_EQ(client->setOption("sas_token_refresh_time", 1), Hub_Result::OK);
    registerAll(*client);
    ASSERT_TRUE(waitAuthenticated(2));
    EXPECT_GE(credential.calls, 2);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_GE(recorder.statuses.size(), 3u);
    EXPECT_EQ(recorder.statuses[1],
              std::make_pair(Hub_Connection_Status::UNAUTHENTICATED,
                             Hub_Connection_Reason::EXPIRED_SAS_TOKEN));
}

// Under the NONE policy, a dropped link ends with RETRY_EXPIRED, and the client stays down even
// after the broker comes back.
TEST_F(Mqtt_Hub_Test, RetryPolicyNoneGivesUpAfterTheLinkDrops)
{
    auto client = create(plainSettings());
    ASSERT_EQ(client->setRetryPolicy(Hub_Retry_Policy::NONE, 0), Hub_Result::OK);
    registerAll(*client);
    ASSERT_TRUE(waitAuthenticated());
    harness.reset();
    broker.stop();
    ASSERT_TRUE(recorder.waitFor([&] {
        return !recorder.statuses.empty() &&
               recorder.statuses.back().second == Hub_Connection_Reason::RETRY_EXPIRED;
    }));
    broker.start();
    // This gives the client time to reconnect if it wrongly kept retrying, so the count of 1 is
    // meaningful.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder.count(Hub_Connection_Status::AUTHENTICATED), 1);
}

// The broker is down at creation, so the client makes several failed attempts. It must report
// NO_NETWORK only once and then a single AUTHENTICATED once the broker starts.
TEST_F(Mqtt_Hub_Test, NoConnectionWhileTheBrokerIsDownReportsUnauthenticatedOnce)
{
    harness.reset();
    broker.stop();
    auto client = create(plainSettings());
    registerAll(*client);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.statuses.empty(); }));
    std::this_thread::sleep_for(200ms); // several attempts meanwhile
    broker.start();
    ASSERT_TRUE(waitAuthenticated());
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.statuses,
              (std::vector<std::pair<Hub_Connection_Status, Hub_Connection_Reason>>{
                  {Hub_Connection_Status::UNAUTHENTICATED, Hub_Connection_Reason::NO_NETWORK},
                  {Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK}}));
}

// The factory returns nullptr for an empty host or device, for device ids containing '/' or '#'
// (the id becomes part of MQTT topics such as "devices/dev-1/..."), for a transport value it does
// not accept, and for a CA file that does not exist.
TEST(Mqtt_Hub_Factory, RefusesWhatCannotMakeAWorkingClient)
{
    Mqtt_Hub_Client_Factory factory;
    EXPECT_EQ(factory.createFromDeviceAuth("", "dev", Hub_Transport::MQTT), nullptr);
    EXPECT_EQ(factory.createFromDeviceAuth("hub", "", Hub_Transport::MQTT), nullptr);
    EXPECT_EQ(factory.createFromDeviceAuth("hub", "a/b", Hub_Transport::MQTT), nullptr);
    EXPECT_EQ(factory.createFromDeviceAuth("hub", "a#", Hub_Transport::MQTT), nullptr);
    EXPECT_EQ(factory.createFromDeviceAuth("hub", "dev", static_cast<Hub_Transport>(1)), nullptr);

    Mqtt_Hub_Settings missingCa;
    missingCa.tls = Mqtt_Hub_Settings::Tls::CA_FILE;
    missingCa.caFile = "/nonexistent/ca.crt";
    // The missing CA file is detected at creation, before any connection is attempted.
    EXPECT_EQ(Mqtt_Hub_Client_Factory(missingCa).createFromDeviceAuth("hub", "dev", Hub_Transport::MQTT),
              nullptr);

    // Production settings make a client without connecting anywhere yet.
    EXPECT_NE(factory.createFromDeviceAuth("hub.example.net", "dev", Hub_Transport::MQTT), nullptr);
}

// This fixture adds a second broker with a TLS listener that uses server certificates from a
// freshly generated test CA, plus a harness attached to it. The members must keep their
// declaration order: certificates must exist before tlsBroker's initializer calls
// files(certificates), and tlsHarness needs tlsBroker's port.
class Mqtt_Hub_Tls_Test : public Mqtt_Hub_Test {
protected:
    static Broker_Tls_Files files(const Test_Certificates& certificates)
    {
        return {certificates.caFile(), certificates.serverCertFile(), certificates.serverKeyFile()};
    }

    Mqtt_Hub_Settings tlsSettings(Mqtt_Hub_Settings::Tls tls, const std::string& caFile) const
    {
        Mqtt_Hub_Settings settings = plainSettings();
        // The client connects to the TLS listener, while tlsHarness uses the broker's plain port.
        settings.port = tlsBroker.tlsPort();
        settings.tls = tls;
        settings.caFile = caFile;
        return settings;
    }

    // The client is refused: told UNAUTHENTICATED, never AUTHENTICATED.
    void expectRefused(const Mqtt_Hub_Settings& settings)
    {
        // After the first status arrives, the 200 ms sleep lets further retries happen; none of
        // them may authenticate.
        auto client = create(settings);
        ASSERT_NE(client, nullptr);
        registerAll(*client);
        ASSERT_TRUE(recorder.waitFor([&] { return !recorder.statuses.empty(); }));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(recorder.count(Hub_Connection_Status::AUTHENTICATED), 0);
        EXPECT_EQ(recorder.statuses[0].first, Hub_Connection_Status::UNAUTHENTICATED);
    }

    Test_Certificates certificates;
    Broker_Runner tlsBroker{files(certificates)};
    Hub_Harness tlsHarness{tlsBroker.port(), kDeviceId};
};

TEST_F(Mqtt_Hub_Tls_Test, VerifiesTheServerAgainstTheGivenCa)
{
    auto client = create(tlsSettings(Mqtt_Hub_Settings::Tls::CA_FILE, certificates.caFile()));
    ASSERT_NE(client, nullptr);
    registerAll(*client);
    ASSERT_TRUE(waitAuthenticated());
    ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("over tls"), recorder.confirmation(1)),
              Hub_Result::OK);
    ASSERT_TRUE(tlsHarness.waitForEvents(1));
    EXPECT_EQ(tlsHarness.events()[0].message.body(), "over tls");
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.confirmations.empty(); }));
    EXPECT_EQ(recorder.confirmations[0].second, Hub_Confirmation::OK);
}

TEST_F(Mqtt_Hub_Tls_Test, RefusesAServerSignedByAnotherCa)
{
    // other is a separately generated CA, so the server's certificate does not chain to it.
    Test_Certificates other;
    expectRefused(tlsSettings(Mqtt_Hub_Settings::Tls::CA_FILE, other.caFile()));
}

TEST_F(Mqtt_Hub_Tls_Test, SystemCaStoreDoesNotTrustTheTestServer)
{
    // The system store knows nothing of the generated test CA, so verification must fail.
    expectRefused(tlsSettings(Mqtt_Hub_Settings::Tls::SYSTEM_CA, ""));
}

TEST_F(Mqtt_Hub_Test, TokenIsRenewedBeforeItExpiresWhateverTheRefreshTime)
{
    // The cloud link's own options: refresh time as long as the lifetime.
    Counting_Credential credential;
    Mqtt_Hub_Settings settings = plainSettings();
    settings.credentials = &credential;
    auto client = create(settings);
    ASSERT_EQ(client->setOption("sas_token_lifetime", 3), Hub_Result::OK);
    ASSERT_EQ(client->setOption("sas_token_refresh_time", 2592000), Hub_Result::OK);
    // 80% of the 3 s lifetime is 2.4 s. The 2.9 s bound leaves room for the reconnect while still
    // proving the renewal came before the token expired, even though the refresh time was 2592000
    // s.
    const auto start = std::chrono::steady_clock::now();
    registerAll(*client);
    ASSERT_TRUE(waitAuthenticated(2));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms); // at 80% of the lifetime, not at its end
    EXPECT_GE(credential.calls, 2);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.statuses[1],
              std::make_pair(Hub_Connection_Status::UNAUTHENTICATED,
                             Hub_Connection_Reason::EXPIRED_SAS_TOKEN));
}

// The peer closes every connection at once, so no attempt ever authenticates. With RANDOM and a
// retry timeout of 1, RETRY_EXPIRED must come no earlier than 1 s and within the 5 s wait.
TEST_F(Mqtt_Hub_Test, RetryTimeOutExpiresWhenEveryAttemptIsDroppedBeforeItsAccepted)
{
    Tcp_Peer peer(Tcp_Peer::Behaviour::CLOSE_AT_ONCE);
    Mqtt_Hub_Settings settings = plainSettings();
    settings.port = peer.port();
    auto client = create(settings);
    ASSERT_EQ(client->setRetryPolicy(Hub_Retry_Policy::RANDOM, 1), Hub_Result::OK);
    const auto start = std::chrono::steady_clock::now();
    registerAll(*client);
    const bool expired = recorder.waitFor([&] {
        return !recorder.statuses.empty() &&
               recorder.statuses.back().second == Hub_Connection_Reason::RETRY_EXPIRED;
    }, 5s);
    ASSERT_TRUE(expired);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(recorder.count(Hub_Connection_Status::AUTHENTICATED), 0);
}
