/*
 * Makes shared-access tokens whose signature the TPM computes. sasToken turns a lifetime into an
 * absolute expiry read from the injected clock or the wall clock, and tpmSasToken signs the string
 * built from resource and expiry in the TPM and assembles the token.
 */
#include "hub/tpm_token_provider.h"

#include <syslog.h>

#include "foundation/linux_time.h"
#include "foundation/logger.h"
#include "hub/sas_token.h"

Tpm_Token_Provider::Tpm_Token_Provider(Tpm_Keys& keys, Time_Source_Iface* clock)
    : keys_(keys), clock_(clock)
{
}

bool Tpm_Token_Provider::sasToken(const std::string& hubHost, const std::string& deviceId,
                                  std::int64_t lifetimeSeconds, std::string& token)
{
    if (lifetimeSeconds <= 0) {
        logMessage(LOG_ERR, "Hub token: lifetime %lld is not positive",
                   static_cast<long long>(lifetimeSeconds));
        return false;
    }
    Linux_Time wallClock;
    // wallClock lives on this frame, so the reference is used only within this call.
    Time_Source_Iface& clock = clock_ != nullptr ? *clock_ : wallClock;
    // 64 bits: the expiry may pass 2038 where time_t has 32.
    const std::int64_t expiry = static_cast<std::int64_t>(clock.getSeconds()) + lifetimeSeconds;
    return tpmSasToken(keys_, hubHost + "/devices/" + deviceId, expiry, std::string(), token);
}

bool tpmSasToken(Tpm_Keys& keys, const std::string& resource, std::int64_t expiry,
                 const std::string& keyName, std::string& token)
{
    std::string signature;
    // On a signing failure token is left as it was.
    if (!keys.sign(sasStringToSign(resource, expiry), signature)) {
        return false;
    }
    token = sasToken(resource, signature, expiry, keyName);
    return true;
}
