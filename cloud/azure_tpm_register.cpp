/*
 * Registers the device once with the provisioning service over HTTPS, with the TPM as its security
 * device. registerDevice brackets the attempt with securityInit and securityDeinit, starts the
 * client's registration with two callbacks, and then polls the atomic result_ that
 * onDeviceRegistered writes from the client's thread. The device id goes into deviceId_ under a
 * mutex, so getDeviceId can read it from any thread.
 */
#include "cloud/azure_tpm_register.h"

#include <syslog.h>

#include <chrono>
#include <utility>

#include "foundation/logger.h"

Azure_TPM_Register::Azure_TPM_Register(Provisioning_Client_Factory_Iface* provisioning,
                                       Sleeper_Iface& sleeper, std::string globalEndpoint)
    : provisioning_(provisioning), sleeper_(sleeper), globalEndpoint_(std::move(globalEndpoint))
{
}

int Azure_TPM_Register::registerDevice(std::string idScope)
{
    // Cleared first so that an answer from an earlier call on this object can neither end the poll
    // nor count as success.
    result_ = 0;
    logMessage(LOG_DEBUG, "idscope: %s", idScope.c_str());

    if (provisioning_ != nullptr) {
        provisioning_->securityInit(Secure_Device_Type::TPM);
    }
    std::unique_ptr<Provisioning_Client_Iface> client;
    if (provisioning_ != nullptr) {
        client = provisioning_->create(globalEndpoint_, idScope, Provisioning_Transport::HTTPS);
    }
    if (client == nullptr) {
        logMessage(LOG_ERR, "Failed calling Prov_Device_Create.");
    } else {
        const Prov_Result started = client->registerDevice(
            [this](Prov_Result result, const std::string& hubUri, const std::string& deviceId) {
                onDeviceRegistered(result, hubUri, deviceId);
            },
            [this](Prov_Reg_Status status) { onRegistrationStatus(status); });
        // A failed start brings no callback, so it ends the wait after the first one-second sleep
        // rather than after all kPolls.
        const bool startFailed = started != Prov_Result::OK;
        bool answered = false;
        // The answer is checked after each sleep: one arriving 2.5 s in is seen after the third
        // sleep, and with no answer the wait lasts kPolls seconds.
        for (int poll = 0; poll < kPolls && !answered; ++poll) {
            sleeper_.sleepFor(std::chrono::milliseconds(1000));
            answered = result_ != 0 || startFailed;
        }
        if (!answered) {
            logMessage(LOG_ERR, "No response from Prov Device Register, start over.");
        }
        // Destroying the client ends its request; no callback runs afterwards.
        client.reset();
    }
    if (provisioning_ != nullptr) {
        provisioning_->securityDeinit();
    }
    // Timeout, a failed start and a refusal all give -1; only a callback with OK gives 0.
    return result_ == 1 ? 0 : -1;
}

std::string Azure_TPM_Register::getDeviceId() const
{
    std::lock_guard<std::mutex> lock(deviceIdMutex_);
    return deviceId_;
}

void Azure_TPM_Register::onDeviceRegistered(Prov_Result result, const std::string& hubUri,
                                            const std::string& deviceId)
{
    if (result == Prov_Result::OK) {
        logMessage(LOG_INFO, "Registration Information received from service: %s, deviceId: %s",
                   hubUri.c_str(), deviceId.c_str());
        {
            std::lock_guard<std::mutex> lock(deviceIdMutex_);
            deviceId_ = deviceId;
        }
        result_ = 1;
    } else {
        logMessage(LOG_ERR, "Failure registering device: %s",
                   provResultName(static_cast<int>(result)));
        result_ = -1;
    }
}

void Azure_TPM_Register::onRegistrationStatus(Prov_Reg_Status status)
{
    logMessage(LOG_DEBUG, "Provisioning Status: <%s>", provRegStatusName(static_cast<int>(status)));
}
