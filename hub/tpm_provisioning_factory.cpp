/*
 * Builds provisioning clients that prove the device's identity with the TPM over HTTPS.
 * securityInit accepts only the TPM device type and has the shared Tpm_Keys prepare its keys,
 * while create hands that same Tpm_Keys and a copy of the settings to each client.
 */
#include "hub/tpm_provisioning_factory.h"

#include <syslog.h>

#include "foundation/logger.h"
#include "hub/tpm_provisioning_client.h"

Tpm_Provisioning_Factory::Tpm_Provisioning_Factory(Tpm_Keys& keys, Provisioning_Settings settings)
    : keys_(keys), settings_(std::move(settings))
{
}

int Tpm_Provisioning_Factory::securityInit(Secure_Device_Type type)
{
    if (type != Secure_Device_Type::TPM) return -1;
    return keys_.prepare() ? 0 : -1;
}

void Tpm_Provisioning_Factory::securityDeinit() {}

std::unique_ptr<Provisioning_Client_Iface> Tpm_Provisioning_Factory::create(
    const std::string& globalEndpoint, const std::string& idScope, Provisioning_Transport transport)
{
    if (globalEndpoint.empty() || idScope.empty() || transport != Provisioning_Transport::HTTPS) {
        logMessage(LOG_ERR, "Provisioning: no client for endpoint <%s>, scope <%s>, transport %d",
                   globalEndpoint.c_str(), idScope.c_str(), static_cast<int>(transport));
        return nullptr;
    }
    // Each client keeps a reference to keys_, so the Tpm_Keys given to the factory has to outlive
    // every client it creates.
    return std::make_unique<Tpm_Provisioning_Client>(keys_, settings_, globalEndpoint, idScope);
}
