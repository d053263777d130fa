// The hub client over a network with a round trip: the hub's broker behind a
// delay line (tests/support/delay_line.h), at the round trips of a cellular
// link. On loopback a connection completes before the first TLS step; here
// every step waits for the far side, as on the board.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <thread>

#include "tests/hub/mqtt_fixture.h"
#include "tests/support/delay_line.h"
#include "tests/support/tcp_peer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/thread_usage.h"
#include "tests/support/tls_front.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

template <typename Duration>
long long ms(Duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

sockaddr_in addressOf(const std::string& host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// A listening socket on the line's first peer address; its port in port.
int listenOnPeerSide(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = addressOf(Delay_Line::peerAddress(0), 0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no listener on the peers' side";
        return fd;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A hub client with its connection statuses recorded; null when it cannot be
// made or take the status callback.
std::unique_ptr<Hub_Client_Iface> startRecordedClient(const Mqtt_Hub_Settings& settings, Callback_Recorder& recorder)
{
    auto client = Mqtt_Hub_Client_Factory(settings).createFromDeviceAuth(kHubHost, kDeviceId, Hub_Transport::MQTT);
    const auto record = [&recorder](Hub_Connection_Status s, Hub_Connection_Reason why) {
        recorder.record([&] { recorder.statuses.emplace_back(s, why); });
    };
    if (client == nullptr || client->setConnectionStatusCallback(record) != Hub_Result::OK) {
        return nullptr;
    }
    return client;
}

// A private network with the hub's broker behind a delay line: TLS on the
// line's peer address, the plain listener on every address of that side.
class Line_Rig {
public:
    explicit Line_Rig(Delay_Line::Shape shape) : line_(shape)
    {
        Broker_Tls_Files tls{certificates_.caFile(), certificates_.serverCertFile(), certificates_.serverKeyFile()};
        tls.bindAddress = Delay_Line::peerAddress(0);
        broker_ = line_.onPeerSide([&] { return std::make_unique<Broker_Runner>(tls, std::nullopt, "0.0.0.0"); });
    }

    Mqtt_Hub_Settings settings(bool tls) const
    {
        Mqtt_Hub_Settings settings;
        settings.connectHost = Delay_Line::peerAddress(0);
        settings.port = tls ? broker_->tlsPort() : broker_->port();
        settings.tls = tls ? Mqtt_Hub_Settings::Tls::CA_FILE : Mqtt_Hub_Settings::Tls::NONE;
        settings.caFile = certificates_.caFile();
        return settings;
    }

    // A client of the hub behind the line; null when it cannot be made.
    std::unique_ptr<Hub_Client_Iface> startClient(bool tls, Callback_Recorder& recorder) const
    {
        return startRecordedClient(settings(tls), recorder);
    }

private:
    Private_Network network_;
    Delay_Line line_;
    Test_Certificates certificates_{{Delay_Line::peerAddress(0)}};
    std::unique_ptr<Broker_Runner> broker_;
};

class Round_Trip_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = Private_Network::whyNot();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

} // namespace

TEST_F(Round_Trip_Test, LineDelaysATcpConnectByOneRoundTrip)
{
    for (const auto oneWay : {10ms, 75ms}) {
        SCOPED_TRACE(std::to_string(oneWay.count()) + " ms each way");
        Private_Network network;
        Delay_Line line({oneWay});
        int port = 0;
        const int listener = line.onPeerSide([&] { return listenOnPeerSide(port); });
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in peer = addressOf(Delay_Line::peerAddress(0), port);
        const auto started = Clock::now();
        EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
        const auto connectTime = Clock::now() - started;
        EXPECT_GE(ms(connectTime), 2 * oneWay.count());
        EXPECT_LT(ms(connectTime), 2 * oneWay.count() + 100);
        close(client);
        close(listener);
    }
}

// Connected within a few round trips (TCP, TLS and MQTT's own handshake), the
// link thread near idle while it waits, and an event confirmed over the line.
TEST_F(Round_Trip_Test, ClientConnectsAndSendsAtCellularRoundTripsWithoutSpinning)
{
    struct Case {
        std::chrono::milliseconds oneWay;
        bool tls;
    };
    std::optional<std::chrono::milliseconds> handshakeWork;
    for (const Case& c : {Case{1ms, true}, Case{75ms, true}, Case{75ms, false}, Case{300ms, true}, Case{300ms, false}}) {
        const auto roundTrip = 2 * c.oneWay;
        SCOPED_TRACE(std::to_string(roundTrip.count()) + " ms round trip, " + (c.tls ? "TLS" : "plain"));
        Line_Rig rig({c.oneWay});
        Callback_Recorder recorder;
        const Thread_Usage before = threadUsage("hub-link");
        const auto started = Clock::now();
        auto client = rig.startClient(c.tls, recorder);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(recorder.waitFor([&] { return !recorder.statuses.empty(); }, 10 * roundTrip + 5s));
        const auto connectTime = Clock::now() - started;
        EXPECT_EQ(recorder.statuses.front().first, Hub_Connection_Status::AUTHENTICATED);
        EXPECT_LT(ms(connectTime), ms(6 * roundTrip + 1s));
        const auto cpu = threadUsage("hub-link").cpu - before.cpu;
        // The first case, where the hub answers at once, measures what the
        // handshake's own work costs (much more under emulation); waiting for
        // a hub further away must add next to nothing (a tick is 10 ms).
        if (!handshakeWork) handshakeWork = cpu;
        EXPECT_LE(ms(cpu), ms(*handshakeWork + roundTrip / 5 + 10ms))
            << "the link thread spins while it waits for the hub";

        ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("over the line"), recorder.confirmation(1)),
                  Hub_Result::OK);
        EXPECT_TRUE(recorder.waitFor([&] { return !recorder.confirmations.empty(); }, 3 * roundTrip + 2s));
        client.reset();
    }
}

// Sends made one after another leave together: none waits for the hub to
// acknowledge the one before (Nagle's algorithm would hold it a round trip).
TEST_F(Round_Trip_Test, SendsMadeTogetherAreConfirmedWithinOneRoundTrip)
{
    const auto oneWay = 300ms;
    Line_Rig rig({oneWay});
    Callback_Recorder recorder;
    auto client = rig.startClient(false, recorder);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.statuses.empty(); }, 10s));
    std::this_thread::sleep_for(4 * oneWay); // what the connection sent is acknowledged

    const auto sent = Clock::now();
    for (int tag = 1; tag <= 5; ++tag) {
        ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("e"), recorder.confirmation(tag)),
                  Hub_Result::OK);
    }
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.confirmations.size() == 5; }, 10s));
    EXPECT_LT(ms(Clock::now() - sent), ms(3 * oneWay)) << "a send waited for the one before to be acknowledged";
}

// A hub front that takes the TCP connection and then leaves the TLS handshake
// waiting, without a word or after the start of its answer: the link thread
// sleeps while it waits, and the attempt ends at the connect time-out.
TEST_F(Round_Trip_Test, HandshakeTheHubLeavesWaitingCostsNoCpuAndEndsAtTheConnectTimeOut)
{
    // The record and handshake headers of a ServerHello and the first bytes of
    // its body; the rest never comes.
    const std::string partialServerHello("\x16\x03\x03\x00\x5a\x02\x00\x00\x56\x03\x03\x5e\x11\x42", 14);
    struct Case {
        const char* name;
        Tcp_Peer::Behaviour behaviour;
        std::string answer;
    };
    for (const Case& c : {Case{"silent", Tcp_Peer::Behaviour::HOLD_SILENT, ""},
                          Case{"part of a ServerHello", Tcp_Peer::Behaviour::ANSWER_THEN_HOLD, partialServerHello}}) {
        SCOPED_TRACE(c.name);
        Private_Network network;
        Delay_Line line({75ms});
        const auto peer = line.onPeerSide(
            [&] { return std::make_unique<Tcp_Peer>(c.behaviour, Delay_Line::peerAddress(0), c.answer); });
        const Test_Certificates certificates{{Delay_Line::peerAddress(0)}};
        Mqtt_Hub_Settings settings;
        settings.connectHost = Delay_Line::peerAddress(0);
        settings.port = peer->port();
        settings.tls = Mqtt_Hub_Settings::Tls::CA_FILE;
        settings.caFile = certificates.caFile();
        settings.connectTimeout = 3s;
        settings.retryMinimum = settings.retryMaximum = 60s; // one attempt is watched

        Callback_Recorder recorder;
        const auto started = Clock::now();
        auto client = startRecordedClient(settings, recorder);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(recorder.waitFor([&] { return !recorder.statuses.empty(); }, settings.connectTimeout + 2s));
        const auto attempt = Clock::now() - started;
        const Thread_Usage usage = threadUsage("hub-link");
        EXPECT_GE(ms(attempt), ms(settings.connectTimeout));
        EXPECT_LT(ms(attempt), ms(settings.connectTimeout + 1s));
        EXPECT_EQ(recorder.statuses.front().second, Hub_Connection_Reason::NO_NETWORK);
        EXPECT_EQ(peer->connections(), 1);
        EXPECT_LT(ms(usage.cpu), ms(attempt) / 25 + 50) << "the link thread spins while the handshake waits for the hub";
        client.reset();
    }
}

// A hub front that renegotiates the TLS 1.2 session every 400 ms while the
// device sends an event every 300 ms, at a 150 ms round trip: the link stays
// up, every event is confirmed, and the link thread sleeps while a
// renegotiation waits for the hub (OpenSSL may have just returned data in the
// middle of one, and then wants neither to read nor to write).
TEST_F(Round_Trip_Test, RenegotiationsTheHubStartsCostNoCpu)
{
    Private_Network network;
    Delay_Line line({75ms});
    const Test_Certificates certificates{{Delay_Line::peerAddress(0)}};
    const auto broker = line.onPeerSide([] { return std::make_unique<Broker_Runner>(); });
    Tls_Front_Options options;
    options.address = Delay_Line::peerAddress(0);
    options.renegotiateEvery = 400ms;
    const auto front = line.onPeerSide([&] {
        return std::make_unique<Tls_Front>(broker->port(), certificates.serverCertFile(),
                                           certificates.serverKeyFile(), options);
    });
    Mqtt_Hub_Settings settings;
    settings.connectHost = Delay_Line::peerAddress(0);
    settings.port = front->port();
    settings.tls = Mqtt_Hub_Settings::Tls::CA_FILE;
    settings.caFile = certificates.caFile();

    Callback_Recorder recorder;
    auto client = startRecordedClient(settings, recorder);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.statuses.empty(); }, 10s));
    ASSERT_EQ(recorder.statuses.front().first, Hub_Connection_Status::AUTHENTICATED);

    const int renegotiated = front->renegotiations();
    const Thread_Usage before = threadUsage("hub-link");
    const auto started = Clock::now();
    constexpr int kEvents = 10;
    for (int tag = 0; tag < kEvents; ++tag) {
        ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("event"), recorder.confirmation(tag)),
                  Hub_Result::OK);
        std::this_thread::sleep_for(300ms);
    }
    const auto span = Clock::now() - started;
    const auto cpu = threadUsage("hub-link").cpu - before.cpu;
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.confirmations.size() == kEvents; }, 5s));
    for (const auto& confirmation : recorder.confirmations) {
        EXPECT_EQ(confirmation.second, Hub_Confirmation::OK) << "event " << confirmation.first;
    }
    EXPECT_GE(front->renegotiations() - renegotiated, 3) << "the front did not renegotiate";
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.statuses.size() == 1; }, 0ms)) << "the link dropped";
    EXPECT_LT(ms(cpu), ms(span) / 25 + 50) << "the link thread spins through the hub's renegotiations: "
                                            << ms(cpu) << " ms of CPU in " << ms(span) << " ms";
    client.reset();
}
