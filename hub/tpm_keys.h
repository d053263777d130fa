#pragma once
// The device's keys in the TPM: the endorsement key (its identity), the
// storage root key (the parent of imported keys), and the identity key that
// the provisioning service hands over, which signs the access tokens.

#include <cstdint>
#include <string>

#include "hub/tpm_device.h"

// Persistent handles, as the device provisioning tooling expects them.
constexpr std::uint32_t kEndorsementKeyHandle = 0x81010001;
constexpr std::uint32_t kStorageRootKeyHandle = 0x81000001;
constexpr std::uint32_t kIdentityKeyHandle = 0x81000100;

class Tpm_Keys {
public:
    explicit Tpm_Keys(Tpm_Device& device = defaultTpmDevice());

    // Makes sure the endorsement and storage root keys exist, creating and
    // persisting the missing ones.
    bool prepare();
    // The marshalled TPM2B_PUBLIC of a key, read from the TPM.
    bool endorsementKey(std::string& publicArea);
    bool storageRootKey(std::string& publicArea);
    // The registration id: lower-case base32 (no padding) of the SHA-256 of
    // the endorsement key's public area.
    bool registrationId(std::string& id);

    // Takes a key sealed by the provisioning service to this TPM (credential
    // blob, its secret, the duplicated key, its seed, its public area, in that
    // order; anything after is ignored) and persists it as the identity key,
    // replacing the previous one. False when the blob is malformed or the TPM
    // refuses it; the previous key then stays.
    bool importIdentityKey(const std::string& blob);
    // HMAC-SHA-256 of data under the identity key.
    bool sign(const std::string& data, std::string& mac);

private:
    bool readPublic(std::uint32_t handle, std::string& publicArea);

    Tpm_Device& device_;
};

// RFC 4648 base32, lower case, without padding.
std::string base32LowerNoPadding(const std::string& bytes);
