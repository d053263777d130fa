#pragma once
// Provisioning with the TPM over HTTPS: securityInit makes sure the TPM holds
// its endorsement and storage keys, create gives a client per ID scope.

#include "hub/provisioning_client.h"
#include "hub/provisioning_settings.h"
#include "hub/tpm_keys.h"

class Tpm_Provisioning_Factory : public Provisioning_Client_Factory_Iface {
public:
    explicit Tpm_Provisioning_Factory(Tpm_Keys& keys, Provisioning_Settings settings = {});

    // 0 when the TPM's keys are ready; -1 for another device type or a TPM error.
    int securityInit(Secure_Device_Type type) override;
    // The TPM stays open: the hub connection signs its tokens with it.
    void securityDeinit() override;
    // Null for an empty endpoint or ID scope, or a transport other than HTTPS.
    std::unique_ptr<Provisioning_Client_Iface> create(const std::string& globalEndpoint,
                                                      const std::string& idScope,
                                                      Provisioning_Transport transport) override;

private:
    Tpm_Keys& keys_;
    const Provisioning_Settings settings_;
};
