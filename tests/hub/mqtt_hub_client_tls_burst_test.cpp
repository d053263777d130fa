// The hub client behind a TLS front that, like the hub's, writes what is
// ready in one TLS record: packets OpenSSL has already decrypted must be
// handled at once, however many packets the link has carried before, and not
// wait for the next byte from the hub (a ping answer, minutes later).

#include <gtest/gtest.h>

#include <string>

#include "tests/hub/mqtt_fixture.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_front.h"

using namespace std::chrono_literals;

namespace {

class Tls_Burst_Test : public Mqtt_Hub_Test {
protected:
    // Over TLS through the front, which relays to the broker's plain listener.
    Mqtt_Hub_Settings frontSettings() const
    {
        Mqtt_Hub_Settings settings = plainSettings();
        settings.port = front.port();
        settings.tls = Mqtt_Hub_Settings::Tls::CA_FILE;
        settings.caFile = certificates.caFile();
        return settings;
    }

    Test_Certificates certificates;
    Tls_Front front{broker.port(), certificates.serverCertFile(), certificates.serverKeyFile()};
};

} // namespace

TEST_F(Tls_Burst_Test, BurstInOneTlsRecordAfterHundredsOfPacketsReachesTheCallbackAtOnce)
{
    auto client = create(frontSettings());
    ASSERT_NE(client, nullptr);
    // No ping answer within the test: only the burst itself can wake the link.
    ASSERT_EQ(client->setOption(kOptionKeepalive, 1000), Hub_Result::OK);
    registerAll(*client);
    ASSERT_TRUE(waitAuthenticated());
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.twinGets.empty(); }));

    // Several hundred packets through the link before the burst.
    constexpr int kEvents = 400;
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("event " + std::to_string(i)),
                                         recorder.confirmation(i)),
                  Hub_Result::OK);
    }
    std::size_t confirmed = 0;
    ASSERT_TRUE(recorder.waitFor([&] { return (confirmed = recorder.confirmations.size()) == kEvents; }, 30s))
        << confirmed << " of " << kEvents << " events confirmed";
    for (const auto& confirmation : recorder.confirmations) {
        ASSERT_EQ(confirmation.second, Hub_Confirmation::OK) << "event " << confirmation.first;
    }

    // Five messages sent at once reach the device in one record.
    constexpr std::size_t kBurst = 5;
    for (std::size_t i = 0; i < kBurst; ++i) {
        harness->sendCloudMessage("burst " + std::to_string(i), "");
    }
    std::size_t arrived = 0;
    EXPECT_TRUE(recorder.waitFor([&] { return (arrived = recorder.messages.size()) >= kBurst; }, 1s))
        << arrived << " of " << kBurst << " messages within 1 s";
    destroy(client);
    ASSERT_EQ(recorder.messages.size(), kBurst);
    for (std::size_t i = 0; i < kBurst; ++i) {
        EXPECT_EQ(recorder.messages[i].body(), "burst " + std::to_string(i));
    }
}
