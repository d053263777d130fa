#pragma once
// Shared-access tokens, the passwords of the hub and of the provisioning
// service: a resource URI and an expiry, signed with the device's key.

#include <cstdint>
#include <string>

// What the key signs: the URL-encoded resource, a line feed, the expiry in
// seconds since the epoch.
std::string sasStringToSign(const std::string& resource, std::int64_t expiry);

// "SharedAccessSignature sr={resource}&sig={signature}&se={expiry}" with the
// resource URL-encoded and the signature Base64 then URL-encoded, and
// "&skn={keyName}" at the end when a key name is given.
std::string sasToken(const std::string& resource, const std::string& signature,
                     std::int64_t expiry, const std::string& keyName = std::string());
