#pragma once
// What the provisioning service does to hand a key to a device's TPM, built in
// software: the key is duplicated to the device's storage root key under a
// random inner wrapping key, and that wrapping key is sealed as a credential
// that only the device's endorsement key can open. Only the TPM that holds
// both keys can import the result.

#include <string>

// Returns the blob the device imports: TPM2B_ID_OBJECT, TPM2B_ENCRYPTED_SECRET,
// TPM2B_PRIVATE, TPM2B_ENCRYPTED_SECRET, TPM2B_PUBLIC, then an empty TPM2B_DATA.
// The publics are marshalled TPM2B_PUBLICs as the device sends them; the key
// becomes a keyed-hash HMAC-SHA-256 key. Throws std::runtime_error on bad input.
std::string sealKeyForTpm(const std::string& endorsementKeyPublic,
                          const std::string& storageRootKeyPublic, const std::string& hmacKey);

// HMAC-SHA-256 and SHA-256 in software, to check what the TPM signed and derived.
std::string hmacSha256(const std::string& key, const std::string& data);
std::string sha256(const std::string& data);
