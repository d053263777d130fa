// The hub client through the faults of a cellular link: the hub gone for a
// while, a hub that takes the connection and never answers, a dropped link,
// and long idle stretches. What counts is what the link thread costs
// meanwhile and how soon the device is back.

#include <gtest/gtest.h>

#include <mosquitto.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/hub/mqtt_fixture.h"
#include "tests/support/tcp_peer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/thread_usage.h"

using namespace std::chrono_literals;

namespace {

// Milliseconds of a duration, for readable failures.
template <typename Duration>
long long ms(Duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Connects as the device for a moment, as a second device with the same
// identity would: the broker drops the device's own link to let it in.
void takeOver(int port)
{
    mosquitto* intruder = mosquitto_new(kDeviceId, true, nullptr);
    ASSERT_NE(intruder, nullptr);
    std::atomic<bool> accepted{false};
    mosquitto_user_data_set(intruder, &accepted);
    mosquitto_connect_callback_set(intruder, [](mosquitto*, void* flag, int code) {
        if (code == 0) static_cast<std::atomic<bool>*>(flag)->store(true);
    });
    ASSERT_EQ(mosquitto_connect(intruder, "127.0.0.1", port, 60), MOSQ_ERR_SUCCESS);
    for (int i = 0; i < 500 && !accepted; ++i) {
        mosquitto_loop(intruder, 10, 1);
    }
    mosquitto_disconnect(intruder);
    mosquitto_loop(intruder, 10, 1);
    mosquitto_destroy(intruder);
    ASSERT_TRUE(accepted);
}

class Hub_Outage_Test : public ::testing::Test {
protected:
    // Over TLS, as in production, retrying after 300 to 500 ms.
    Mqtt_Hub_Settings tlsSettings() const
    {
        Mqtt_Hub_Settings settings = plainHubSettings(broker.tlsPort(), 300ms, 500ms);
        settings.tls = Mqtt_Hub_Settings::Tls::CA_FILE;
        settings.caFile = certificates.caFile();
        return settings;
    }

    // A client that only reports its connection status, to the recorder.
    std::unique_ptr<Hub_Client_Iface> start(const Mqtt_Hub_Settings& settings)
    {
        auto client = Mqtt_Hub_Client_Factory(settings).createFromDeviceAuth(kHubHost, kDeviceId,
                                                                             Hub_Transport::MQTT);
        EXPECT_NE(client, nullptr);
        Callback_Recorder* r = &recorder;
        EXPECT_EQ(client->setConnectionStatusCallback([r](Hub_Connection_Status s, Hub_Connection_Reason why) {
            r->record([&] { r->statuses.emplace_back(s, why); });
        }), Hub_Result::OK);
        return client;
    }

    bool waitForStatus(Hub_Connection_Status status, int times,
                       std::chrono::milliseconds timeout = 10s)
    {
        return recorder.waitFor([&] {
            int n = 0;
            for (const auto& s : recorder.statuses) n += s.first == status ? 1 : 0;
            return n >= times;
        }, timeout);
    }

    Test_Certificates certificates;
    Broker_Runner broker{Broker_Tls_Files{certificates.caFile(), certificates.serverCertFile(),
                                          certificates.serverKeyFile()}};
    Callback_Recorder recorder;
};

} // namespace

TEST_F(Hub_Outage_Test, TlsHubThatIsGoneIsRetriedWithoutSpinningAndRejoinedSoonAfterItReturns)
{
    auto client = start(tlsSettings());
    ASSERT_TRUE(waitForStatus(Hub_Connection_Status::AUTHENTICATED, 1));

    broker.stop(); // every TLS attempt meanwhile is refused
    ASSERT_TRUE(waitForStatus(Hub_Connection_Status::UNAUTHENTICATED, 1));
    const Thread_Usage before = threadUsage("hub-link");
    const auto outageStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const Thread_Usage after = threadUsage("hub-link");
    const auto outage = std::chrono::steady_clock::now() - outageStart;
    ASSERT_EQ(after.threads, 1);
    EXPECT_LT(ms(after.cpu - before.cpu), ms(outage) / 2) << "the link thread spins while the hub is away";

    broker.start();
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForStatus(Hub_Connection_Status::AUTHENTICATED, 2));
    EXPECT_LT(ms(std::chrono::steady_clock::now() - back), 4000);
}

TEST_F(Hub_Outage_Test, AttemptTheHubNeverAnswersEndsAtTheConnectTimeOutAndIsRetriedWithoutSpinning)
{
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        recorder.statuses.clear();
        Tcp_Peer peer(Tcp_Peer::Behaviour::HOLD_SILENT); // a hub that hangs
        Mqtt_Hub_Settings settings = tlsSettings();
        if (!tls) settings.tls = Mqtt_Hub_Settings::Tls::NONE;
        settings.port = peer.port();
        settings.retryMinimum = settings.retryMaximum = 100ms;
        settings.connectTimeout = 400ms;
        const auto started = std::chrono::steady_clock::now();
        auto client = start(settings);
        const Thread_Usage before = threadUsage("hub-link");
        ASSERT_TRUE(waitForStatus(Hub_Connection_Status::UNAUTHENTICATED, 1, 5s));
        EXPECT_GE(ms(std::chrono::steady_clock::now() - started), 400);
        ASSERT_TRUE(eventually([&] { return peer.connections() >= 3; }, 5s));
        const Thread_Usage after = threadUsage("hub-link");
        EXPECT_LT(ms(after.cpu - before.cpu), ms(std::chrono::steady_clock::now() - started) / 2)
            << "the link thread spins while it waits for the hub";
        client.reset();
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.statuses.front().second, Hub_Connection_Reason::NO_NETWORK);
        EXPECT_EQ(recorder.statuses.size(), 1u); // retries are not told again
    }
}

TEST_F(Mqtt_Hub_Test, IdleClientSleepsYetSendsAtOnce)
{
    auto client = connectClient(plainSettings());
    ASSERT_NE(client, nullptr);
    std::this_thread::sleep_for(200ms); // the twin and subscriptions settle

    const long wakeupsBefore = threadUsage("hub-link").wakeups + threadUsage("hub-client").wakeups;
    const auto idleStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const long wakeups = threadUsage("hub-link").wakeups + threadUsage("hub-client").wakeups - wakeupsBefore;
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - idleStart);
    EXPECT_LE(wakeups, 2 * idle.count() + 2) << "the client's threads wake while there is nothing to do";

    // A send wakes the link at once: a round of confirmed sends one after the other is quick.
    const auto sending = std::chrono::steady_clock::now();
    for (int tag = 1; tag <= 20; ++tag) {
        ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("e"), recorder.confirmation(tag)),
                  Hub_Result::OK);
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.confirmations.size() == static_cast<std::size_t>(tag); }));
    }
    EXPECT_LT(ms(std::chrono::steady_clock::now() - sending), 5000);
}

TEST_F(Mqtt_Hub_Test, FirstReconnectionAfterADropGoesAtOnceAndEveryOneAfterAQuickDropWaits)
{
    const auto retry = 2500ms; // every other attempt waits this long
    auto client = connectClient(plainHubSettings(broker.port(), retry, retry));
    ASSERT_NE(client, nullptr);

    auto reconnectionAfterTakeOver = [&](int authenticatedBefore) {
        const auto dropped = std::chrono::steady_clock::now();
        takeOver(broker.port());
        EXPECT_TRUE(waitAuthenticated(authenticatedBefore + 1));
        return ms(std::chrono::steady_clock::now() - dropped);
    };
    EXPECT_LT(reconnectionAfterTakeOver(1), 1500);
    // Dropped again right after a reconnection made at once: a hub (or a twin
    // device) that keeps dropping the device is not hammered.
    EXPECT_GE(reconnectionAfterTakeOver(2), ms(retry));
    // And every time after, until a link stays up for the longest wait.
    EXPECT_GE(reconnectionAfterTakeOver(3), ms(retry));
    EXPECT_EQ(recorder.count(Hub_Connection_Status::UNAUTHENTICATED), 3);
}
