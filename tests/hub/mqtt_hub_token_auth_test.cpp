// The hub client with the TPM's tokens against a broker that checks passwords
// as the hub does (the test rig's auth plugin), after a real provisioning.

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "hub/mqtt_hub_client_factory.h"
#include "hub/sas_token.h"
#include "hub/tpm_provisioning_factory.h"
#include "hub/tpm_token_provider.h"
#include "tests/hub/mqtt_fixture.h"
#include "tests/support/fake_provisioning_service.h"
#include "tests/support/swtpm_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tpm_key_sealer.h"

namespace {

using namespace std::chrono_literals;

// The name the test certificates are issued for and the name tokens are scoped to, so the TLS host
// check and the broker's resource check both use it while the socket itself goes to 127.0.0.1.
constexpr const char* kHub = "hub.example.net";
constexpr const char* kDevice = "machine-1";

// Returns the same seconds on every call, so a token provider given it signs as if the time never
// moved.
class Fixed_Clock : public Time_Source_Iface {
public:
    explicit Fixed_Clock(time_t seconds) : seconds_(seconds) {}
    time_t getSeconds() override { return seconds_; }

private:
    time_t seconds_;
};

// Tokens signed in software, with any key, for any device.
class Software_Credential : public Hub_Credential_Iface {
public:
    Software_Credential(std::string key, std::string deviceId)
        : key_(std::move(key)), deviceId_(std::move(deviceId))
    {
    }
    // Scopes the token to hubHost/devices/deviceId_ and sets expiry to now plus lifetime seconds,
    // e.g. 3600 at T gives T+3600; the second argument is ignored and signing always succeeds.
    bool sasToken(const std::string& hubHost, const std::string&, std::int64_t lifetime,
                  std::string& token) override
    {
        const std::string resource = hubHost + "/devices/" + deviceId_;
        const std::int64_t expiry = std::time(nullptr) + lifetime;
        // The leading :: reaches the free function, which this member's own name would otherwise
        // hide.
        token = ::sasToken(resource, hmacSha256(key_, sasStringToSign(resource, expiry)), expiry);
        return true;
    }

private:
    std::string key_;
    std::string deviceId_;
};

class Mqtt_Hub_Token_Auth_Test : public ::testing::Test {
protected:
    // Order matters: the provisioning service writes device keys to keysFile, which the broker's
    // auth reads, so the service comes before the broker, and the TPM chain (swtpm, device, keys)
    // must exist before provision runs.
    void SetUp() override
    {
        SKIP_UNLESS_SWTPM_RUNS();
        if (sasAuthPluginPath().empty()) GTEST_SKIP() << "the broker's auth plugin is not built here";
        Fake_Provisioning_Service::Options options;
        options.keysFile = dir_.file("device-keys");
        service_ = std::make_unique<Fake_Provisioning_Service>(options);
        service_->setScript(Fake_Provisioning_Service::assigned(kDevice, kHub));
        certificates_ = std::make_unique<Test_Certificates>(std::vector<std::string>{kHub});
        broker_ = std::make_unique<Broker_Runner>(
            Broker_Tls_Files{certificates_->caFile(), certificates_->serverCertFile(),
                             certificates_->serverKeyFile()},
            Broker_Auth{options.keysFile});
        harness_ = std::make_unique<Hub_Harness>(broker_->port(), kDevice);

        swtpm_ = std::make_unique<Swtpm_Runner>();
        device_ = std::make_unique<Tpm_Device>(swtpm_->devicePath());
        keys_ = std::make_unique<Tpm_Keys>(*device_);
        provision();
    }

    // Registers the TPM's key with the fake service over HTTPS and blocks until its callback
    // reports.
    void provision()
    {
        Tpm_Provisioning_Factory factory(*keys_, service_->clientSettings());
        ASSERT_EQ(factory.securityInit(Secure_Device_Type::TPM), 0);
        auto client = factory.create(service_->host(), "0ne0001", Provisioning_Transport::HTTPS);
        ASSERT_TRUE(client);
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        Prov_Result result = Prov_Result::ERROR;
        client->registerDevice(
            [&](Prov_Result r, const std::string&, const std::string&) {
                std::lock_guard<std::mutex> lock(mutex);
                result = r;
                answered = true;
                done.notify_all();
            },
            nullptr);
        std::unique_lock<std::mutex> lock(mutex);
        // The answered flag lets the predicate ignore spurious wake-ups; 30 s bounds the wait.
        ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return answered; }));
        ASSERT_EQ(result, Prov_Result::OK);
    }

    // A client of the TLS listener, as production connects (host name checked).
    std::unique_ptr<Hub_Client_Iface> connect(Hub_Credential_Iface& credentials)
    {
        // Retries every 20 to 50 ms so a refused client keeps trying during a short wait; the
        // certificate is checked against kHub, not the connect address.
        Mqtt_Hub_Settings settings;
        settings.connectHost = "127.0.0.1";
        settings.port = broker_->tlsPort();
        settings.tls = Mqtt_Hub_Settings::Tls::CA_FILE;
        settings.caFile = certificates_->caFile();
        settings.credentials = &credentials;
        settings.retryMinimum = 20ms;
        settings.retryMaximum = 50ms;
        Mqtt_Hub_Client_Factory factory(settings);
        auto client = factory.createFromDeviceAuth(kHub, kDevice, Hub_Transport::MQTT);
        // EXPECT rather than ASSERT, since ASSERT can only return from a void function.
        EXPECT_TRUE(client);
        if (!client) return nullptr;
        Callback_Recorder* r = &recorder_;
        // Each status is appended under the recorder's lock, so tests read statuses only while
        // holding recorder_.mutex.
        client->setConnectionStatusCallback([r](Hub_Connection_Status s, Hub_Connection_Reason why) {
            r->record([&] { r->statuses.emplace_back(s, why); });
        });
        return client;
    }

    Temp_Dir dir_;
    std::unique_ptr<Fake_Provisioning_Service> service_;
    std::unique_ptr<Test_Certificates> certificates_;
    std::unique_ptr<Broker_Runner> broker_;
    std::unique_ptr<Hub_Harness> harness_;
    std::unique_ptr<Swtpm_Runner> swtpm_;
    std::unique_ptr<Tpm_Device> device_;
    std::unique_ptr<Tpm_Keys> keys_;
    Callback_Recorder recorder_;
};

// A provisioned key's token is accepted by the auth plugin and an event then travels end to end.
TEST_F(Mqtt_Hub_Token_Auth_Test, TheTpmsTokenOpensTheHub)
{
    Tpm_Token_Provider tokens(*keys_);
    auto client = connect(tokens);
    ASSERT_TRUE(client);
    // Waits for the latest status to be AUTHENTICATED and prints the broker log on failure.
    ASSERT_TRUE(recorder_.waitFor([&] {
        return !recorder_.statuses.empty() &&
               recorder_.statuses.back().first == Hub_Connection_Status::AUTHENTICATED;
    })) << broker_->log();
    ASSERT_EQ(client->sendEventAsync(Hub_Message::createFromString("signed in"), nullptr),
              Hub_Result::OK);
    ASSERT_TRUE(harness_->waitForEvents(1));
    EXPECT_EQ(harness_->events()[0].message.body(), "signed in");
    EXPECT_NE(broker_->log().find("sas auth: accepted " + std::string(kHub) + "/" + kDevice),
              std::string::npos);
}

TEST_F(Mqtt_Hub_Token_Auth_Test, AWrongOrExpiredTokenIsRefused)
{
    // Two hours back with hour-long tokens, so each token expired an hour before it is offered.
    Fixed_Clock longAgo(std::time(nullptr) - 2 * 3600);
    Tpm_Token_Provider expired(*keys_, &longAgo); // tokens valid for an hour, from two hours ago
    // A key of 32 'w' bytes, which the broker cannot verify against the provisioned key.
    Software_Credential wrongKey(std::string(32, 'w'), kDevice);
    // The device's real key, but the token names another device, so the resource check fails, not
    // the signature.
    Software_Credential otherDevice(service_->deviceKeys().at(kDevice), "machine-2");
    struct Case {
        const char* name;
        Hub_Credential_Iface& credentials;
        const char* why;
    };
    const Case cases[] = {
        {"expired", expired, "expired"},
        {"signed with another key", wrongKey, "signature does not verify"},
        {"token of another device", otherDevice, "is not <hub.example.net/devices/machine-1>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(recorder_.mutex);
            recorder_.statuses.clear();
        }
        auto client = connect(c.credentials);
        ASSERT_TRUE(client);
        ASSERT_TRUE(recorder_.waitFor([&] { return !recorder_.statuses.empty(); }));
        // Leaves time for several 20 to 50 ms retries, so the zero count of AUTHENTICATED covers
        // repeated attempts, not just the first.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(recorder_.count(Hub_Connection_Status::AUTHENTICATED), 0);
        // The first report must be a refusal for bad credentials, not a network failure.
        EXPECT_EQ(recorder_.statuses[0],
                  std::make_pair(Hub_Connection_Status::UNAUTHENTICATED,
                                 Hub_Connection_Reason::BAD_CREDENTIAL));
        EXPECT_NE(broker_->log().find(c.why), std::string::npos) << broker_->log();
    }
}

} // namespace
