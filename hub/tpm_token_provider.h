#pragma once
// The hub password of a provisioned device: a shared-access token for
// "{hub}/devices/{device id}", signed in the TPM with the identity key that
// provisioning imported.

#include <cstdint>
#include <string>

#include "foundation/time_iface.h"
#include "hub/hub_client.h"
#include "hub/tpm_keys.h"

class Tpm_Token_Provider : public Hub_Credential_Iface {
public:
    // A null clock reads the wall clock.
    explicit Tpm_Token_Provider(Tpm_Keys& keys, Time_Source_Iface* clock = nullptr);

    // Valid from now for lifetimeSeconds; false when the lifetime is not
    // positive or the TPM cannot sign (no identity key yet).
    bool sasToken(const std::string& hubHost, const std::string& deviceId,
                  std::int64_t lifetimeSeconds, std::string& token) override;

private:
    Tpm_Keys& keys_;
    Time_Source_Iface* clock_;
};

// A token for resource that expires at expiry, signed in the TPM.
bool tpmSasToken(Tpm_Keys& keys, const std::string& resource, std::int64_t expiry,
                 const std::string& keyName, std::string& token);
