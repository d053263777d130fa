/*
 * Runs the TPM provisioning client against a fake provisioning service over HTTPS, with keys in a
 * fresh software TPM. Each registration's callbacks feed a Registration_Outcome, which the test
 * thread waits on. A successful result is then checked by building a hub token with the key the
 * TPM now holds and asking the fake whether it verifies against the key it issued. TearDown also
 * scans the captured log so no token or signature appears in it.
 */
#include "hub/tpm_provisioning_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "hub/tpm_provisioning_factory.h"
#include "hub/tpm_token_provider.h"
#include "tests/support/fake_provisioning_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/swtpm_runner.h"

namespace {

using namespace std::chrono_literals;
using Service = Fake_Provisioning_Service;

// What one registration reported through its callbacks.
class Registration_Outcome {
public:
    // Every call of the returned callback counts an answer and overwrites the reported result, hub
    // and device id, then wakes any waiter; the lambda captures this, so the outcome must outlive
    // the client.
    Provisioning_Client_Iface::Registered_Callback registered()
    {
        return [this](Prov_Result result, const std::string& hub, const std::string& deviceId) {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_++;
            result_ = result;
            hub_ = hub;
            deviceId_ = deviceId;
            done_.notify_all();
        };
    }
    Provisioning_Client_Iface::Status_Callback status()
    {
        return [this](Prov_Reg_Status status) {
            std::lock_guard<std::mutex> lock(mutex_);
            statuses_.push_back(status);
        };
    }
    // The result, or nothing when no answer came in time.
    std::optional<Prov_Result> wait(std::chrono::milliseconds timeout = 30s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits until at least one answer has arrived; the predicate covers spurious wake-ups and
        // an answer that came before the wait began.
        if (!done_.wait_for(lock, timeout, [this] { return answers_ > 0; })) return std::nullopt;
        return result_;
    }
    int answers() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    std::string hub() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return hub_;
    }
    std::string deviceId() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return deviceId_;
    }
    std::vector<Prov_Reg_Status> statuses() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }

private:
    // Mutable so the const getters can lock it; the callbacks may run on another thread than the
    // test's reads.
    mutable std::mutex mutex_;
    std::condition_variable done_;
    int answers_ = 0;
    // Meaningful only once answers_ is above zero.
    Prov_Result result_ = Prov_Result::OK;
    std::string hub_;
    std::string deviceId_;
    std::vector<Prov_Reg_Status> statuses_;
};

class Tpm_Provisioning_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_SWTPM_RUNS();
        swtpm_ = std::make_unique<Swtpm_Runner>();
        device_ = std::make_unique<Tpm_Device>(swtpm_->devicePath());
        keys_ = std::make_unique<Tpm_Keys>(*device_);
        service_ = std::make_unique<Service>();
        factory_ = std::make_unique<Tpm_Provisioning_Factory>(*keys_, service_->clientSettings());
        // securityInit returns 0 on success; any other value stops the test here.
        ASSERT_EQ(factory_->securityInit(Secure_Device_Type::TPM), 0);
    }

    void TearDown() override
    {
        // Guarded because a skipped SetUp leaves factory_ null.
        if (factory_) factory_->securityDeinit();
        for (const auto& entry : log_.entries()) {
            // The captured log is printed only when the test has already failed.
            if (HasFailure()) std::cerr << "log: " << entry.message << "\n";
            // Tokens and keys never reach the log.
            EXPECT_EQ(entry.message.find("SharedAccessSignature"), std::string::npos);
            EXPECT_EQ(entry.message.find("sig="), std::string::npos);
        }
    }

    // One registration for idScope, run to its answer.
    std::optional<Prov_Result> registerOnce(const std::string& idScope,
                                            Registration_Outcome& outcome)
    {
        auto client = factory_->create(service_->host(), idScope, Provisioning_Transport::HTTPS);
        // A null client from create yields no result, which fails the caller's comparison with any
        // Prov_Result.
        if (!client) return std::nullopt;
        EXPECT_EQ(client->registerDevice(outcome.registered(), outcome.status()), Prov_Result::OK);
        return outcome.wait();
    }

    std::string hubToken(const std::string& hub, const std::string& deviceId)
    {
        // Signs with whatever identity key the TPM holds now, so the fake can tell which
        // registration's key that is.
        Tpm_Token_Provider provider(*keys_);
        std::string token;
        EXPECT_TRUE(provider.sasToken(hub, deviceId, 3600, token));
        return token;
    }

    Log_Capture log_;
    std::unique_ptr<Swtpm_Runner> swtpm_;
    std::unique_ptr<Tpm_Device> device_;
    std::unique_ptr<Tpm_Keys> keys_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<Tpm_Provisioning_Factory> factory_;
};

TEST_F(Tpm_Provisioning_Test, AssignedDeviceGetsItsHubAndAKeyTheServiceIssued)
{
    service_->setScript("0ne0001", Service::assigned("machine-17", "hub-a.example.net"));
    Registration_Outcome outcome;
    ASSERT_EQ(registerOnce("0ne0001", outcome), Prov_Result::OK) << service_->lastRefusal();
    EXPECT_EQ(outcome.hub(), "hub-a.example.net");
    EXPECT_EQ(outcome.deviceId(), "machine-17");
    EXPECT_EQ(outcome.statuses(),
              (std::vector<Prov_Reg_Status>{Prov_Reg_Status::CONNECTED, Prov_Reg_Status::REGISTERING,
                                            Prov_Reg_Status::ASSIGNING, Prov_Reg_Status::ASSIGNED}));
    EXPECT_EQ(service_->registrations(), std::vector<std::string>{"0ne0001"});
    EXPECT_EQ(service_->hubTokenProblem(hubToken("hub-a.example.net", "machine-17"),
                                        "hub-a.example.net", "machine-17"),
              "");

    // A second registration replaces the key in the TPM.
    service_->setScript("0ne0002", Service::assigned("machine-18", "hub-b.example.net"));
    Registration_Outcome second;
    ASSERT_EQ(registerOnce("0ne0002", second), Prov_Result::OK);
    EXPECT_EQ(service_->hubTokenProblem(hubToken("hub-b.example.net", "machine-18"),
                                        "hub-b.example.net", "machine-18"),
              "");
    // The first registration's key was replaced by the second's, so a token for machine-17 no
    // longer verifies against the key the service issued for it.
    EXPECT_EQ(service_->hubTokenProblem(hubToken("hub-a.example.net", "machine-17"),
                                        "hub-a.example.net", "machine-17"),
              "signature does not verify");
}

TEST_F(Tpm_Provisioning_Test, FailuresGiveTheirResults)
{
    struct Case {
        const char* name;
        Service::Script script;
        Prov_Result expected;
    };
    // The corrupt challenge first, while the TPM holds no key yet.
    const Case cases[] = {
        {"corrupt challenge", Service::corruptChallenge(), Prov_Result::DEV_AUTH_ERROR},
        {"refused", Service::refused(), Prov_Result::UNAUTHORIZED},
        {"disabled", Service::disabled(), Prov_Result::DISABLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_->setScript(c.script);
        Registration_Outcome outcome;
        EXPECT_EQ(registerOnce("0ne0003", outcome), c.expected);
        EXPECT_EQ(outcome.hub(), "");
        EXPECT_EQ(outcome.deviceId(), "");
        // A corrupt challenge must not leave a key behind: since it runs first, any key the TPM
        // could sign with would have come from this registration.
        if (c.script.kind == Service::Script::Kind::CORRUPT_CHALLENGE) {
            std::string mac;
            EXPECT_FALSE(keys_->sign("data", mac)) << "a key was persisted";
        }
    }
}

TEST_F(Tpm_Provisioning_Test, TwentyRegistrationsInARowLeaveTheTpmUsable)
{
    for (int i = 0; i < 20; ++i) {
        const std::string deviceId = "machine-" + std::to_string(i);
        // i % 4 == 3 makes registrations 3, 7, 11, 15 and 19 corrupt; the last success is i = 18,
        // so machine-18's key must be the one left in the TPM.
        service_->setScript(i % 4 == 3 ? Service::corruptChallenge() : Service::assigned(deviceId));
        Registration_Outcome outcome;
        ASSERT_EQ(registerOnce("0ne0004", outcome),
                  i % 4 == 3 ? Prov_Result::DEV_AUTH_ERROR : Prov_Result::OK)
            << "registration " << i;
    }
    EXPECT_EQ(service_->hubTokenProblem(hubToken("hub.example.net", "machine-18"),
                                        "hub.example.net", "machine-18"),
              "");
}

TEST_F(Tpm_Provisioning_Test, DestroyingTheClientEndsARegistrationTheServiceHoldsAtOnce)
{
    service_->setScript(Service::neverAnswers());
    Registration_Outcome outcome;
    auto client = factory_->create(service_->host(), "0ne0005", Provisioning_Transport::HTTPS);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->registerDevice(outcome.registered(), outcome.status()), Prov_Result::OK);
    // 300 ms without an answer shows the registration is held open by the service.
    EXPECT_EQ(outcome.wait(300ms), std::nullopt);

    const auto start = std::chrono::steady_clock::now();
    client.reset();
    // Destroying the client must end the held request rather than wait for its time-out, and must
    // not call the registered callback.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "far below the request's time-out";
    EXPECT_EQ(outcome.answers(), 0);
}

TEST_F(Tpm_Provisioning_Test, TransportFailuresEndTheRegistration)
{
    service_->setScript(Service::neverAnswers());
    Provisioning_Settings impatient = service_->clientSettings();
    impatient.requestTimeout = 300ms;
    Provisioning_Settings wrongName = service_->clientSettings();
    // Routes other.provisioning.test on port 443 to the fake's local port, so the connection is
    // made but the server certificate does not match the requested name.
    wrongName.connectTo = "other.provisioning.test:443:127.0.0.1:" + std::to_string(service_->port());
    Provisioning_Settings untrusted = service_->clientSettings();
    // An empty CA file leaves no trusted root, so the fake's certificate cannot be verified.
    untrusted.caFile = "/dev/null";

    struct Case {
        const char* name;
        Provisioning_Settings settings;
        std::string endpoint;
    };
    const Case cases[] = {
        {"answer too late", impatient, service_->host()},
        {"certificate for another name", wrongName, "other.provisioning.test"},
        {"untrusted certificate", untrusted, service_->host()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own factory with its own settings but shares the fixture's TPM keys.
        Tpm_Provisioning_Factory factory(*keys_, c.settings);
        auto client = factory.create(c.endpoint, "0ne0006", Provisioning_Transport::HTTPS);
        ASSERT_TRUE(client);
        Registration_Outcome outcome;
        ASSERT_EQ(client->registerDevice(outcome.registered(), outcome.status()), Prov_Result::OK);
        // registerDevice accepts the request; the failure arrives only through the registered
        // callback, within 5 s.
        EXPECT_EQ(outcome.wait(5s), Prov_Result::TRANSPORT);
    }
}

TEST_F(Tpm_Provisioning_Test, FactoryGivesHttpsClientsOnly)
{
    // Only HTTPS is offered, and an empty endpoint or id scope is refused at creation.
    EXPECT_EQ(factory_->create(service_->host(), "0ne0007", Provisioning_Transport::AMQP), nullptr);
    EXPECT_EQ(factory_->create("", "0ne0007", Provisioning_Transport::HTTPS), nullptr);
    EXPECT_EQ(factory_->create(service_->host(), "", Provisioning_Transport::HTTPS), nullptr);

    auto client = factory_->create(service_->host(), "0ne0007", Provisioning_Transport::HTTPS);
    ASSERT_TRUE(client);
    Registration_Outcome outcome;
    // The registered callback is required; the status callback may be null.
    EXPECT_EQ(client->registerDevice(nullptr, outcome.status()), Prov_Result::INVALID_ARG);
    EXPECT_EQ(client->registerDevice(outcome.registered(), nullptr), Prov_Result::OK);
    // A second registerDevice on the same client is refused, and the first registration still
    // completes with OK.
    EXPECT_EQ(client->registerDevice(outcome.registered(), nullptr), Prov_Result::INVALID_STATE);
    EXPECT_EQ(outcome.wait(), Prov_Result::OK);
}

} // namespace
