#pragma once
// One registration of the device with the provisioning service for one ID
// scope, proving the device's identity with the TPM. Short-lived: each user
// builds its own, registers and drops it.

#include <atomic>
#include <mutex>
#include <string>

#include "cloud/register_tpm_iface.h"
#include "foundation/platform.h"
#include "foundation/sleeper.h"
#include "hub/default_factories.h"
#include "hub/provisioning_client.h"

class Azure_TPM_Register : public Register_TPM_Iface {
public:
    // Polls for the answer this many times, one second apart.
    static constexpr int kPolls = 60;

    // provisioning is not owned; null means no provisioning service is
    // reachable (every registration fails). The defaults are production's.
    explicit Azure_TPM_Register(Provisioning_Client_Factory_Iface* provisioning = &defaultProvisioningFactory(),
                                Sleeper_Iface& sleeper = defaultSleeper(),
                                std::string globalEndpoint = platform::kProvisioningGlobalEndpoint);
    Azure_TPM_Register(const Azure_TPM_Register&) = delete;
    Azure_TPM_Register& operator=(const Azure_TPM_Register&) = delete;

    int registerDevice(std::string idScope) override;
    // The device id of the last successful registration, else "".
    std::string getDeviceId() const;

private:
    void onDeviceRegistered(Prov_Result result, const std::string& hubUri,
                            const std::string& deviceId);
    void onRegistrationStatus(Prov_Reg_Status status);

    Provisioning_Client_Factory_Iface* provisioning_;
    Sleeper_Iface& sleeper_;
    const std::string globalEndpoint_;
    // 0 no answer yet, 1 registered, -1 refused; written on the provisioning
    // client's thread while registerDevice polls it.
    std::atomic<int> result_{0};
    mutable std::mutex deviceIdMutex_;
    std::string deviceId_;
};
