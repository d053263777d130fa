// The registrar over the real provisioning client: swtpm for the TPM, the
// HTTPS provisioning service of the test rig, the polls recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud/azure_tpm_register.h"
#include "hub/tpm_provisioning_factory.h"
#include "tests/support/fake_provisioning_service.h"
#include "tests/support/recording_sleeper.h"
#include "tests/support/swtpm_runner.h"

namespace {

using namespace std::chrono_literals;
using Service = Fake_Provisioning_Service;

class Tpm_Register_Swtpm_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_SWTPM_RUNS();
        swtpm_ = std::make_unique<Swtpm_Runner>();
        device_ = std::make_unique<Tpm_Device>(swtpm_->devicePath());
        keys_ = std::make_unique<Tpm_Keys>(*device_);
        service_ = std::make_unique<Service>();
        factory_ = std::make_unique<Tpm_Provisioning_Factory>(*keys_, service_->clientSettings());
        // Each poll takes a moment of real time, so that an answer can arrive between polls.
        sleeper_.onPause = [](std::size_t) { std::this_thread::sleep_for(20ms); };
    }

    std::unique_ptr<Swtpm_Runner> swtpm_;
    std::unique_ptr<Tpm_Device> device_;
    std::unique_ptr<Tpm_Keys> keys_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<Tpm_Provisioning_Factory> factory_;
    Recording_Sleeper sleeper_;
};

TEST_F(Tpm_Register_Swtpm_Test, RegistersThroughTheTpm)
{
    service_->setScript(Service::assigned("machine-5", "hub.example.net"));
    Azure_TPM_Register registrar(factory_.get(), sleeper_, service_->host());
    EXPECT_EQ(registrar.registerDevice("0ne0000000A"), 0);
    EXPECT_EQ(registrar.getDeviceId(), "machine-5");
    EXPECT_LT(sleeper_.pauses().size(), std::size_t(Azure_TPM_Register::kPolls));
}

TEST_F(Tpm_Register_Swtpm_Test, ARefusalEndsThePollingEarly)
{
    service_->setScript(Service::refused());
    Azure_TPM_Register registrar(factory_.get(), sleeper_, service_->host());
    EXPECT_EQ(registrar.registerDevice("0ne0000000A"), -1);
    EXPECT_LT(sleeper_.pauses().size(), std::size_t(Azure_TPM_Register::kPolls));
}

TEST_F(Tpm_Register_Swtpm_Test, AServiceThatNeverAnswersEndsAfterSixtyPolls)
{
    service_->setScript(Service::neverAnswers());
    // The first poll lasts until the service holds the registration's request.
    sleeper_.onPause = [this](std::size_t poll) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (poll == 1 && service_->requests() == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
    };
    Azure_TPM_Register registrar(factory_.get(), sleeper_, service_->host());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(registrar.registerDevice("0ne0000000A"), -1);
    // The request still held by the service is cancelled when the client goes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "far below the request's time-out";
    EXPECT_EQ(sleeper_.pauses(), std::vector<std::chrono::milliseconds>(60, 1000ms));
    EXPECT_EQ(service_->requests(), 1);
}

} // namespace
