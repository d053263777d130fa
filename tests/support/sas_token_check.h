#pragma once
// Checks a shared-access token as the hub and the provisioning service do:
// its form, its resource (compared case-insensitively once decoded), its
// expiry, and its signature under the key the service issued. Plain C++ with
// OpenSSL only, so that the broker's auth plugin compiles it in too.

#include <cstdint>
#include <string>

// Empty when token is valid for resource at time now under key (and names
// keyName as its "skn" when keyName is not empty); otherwise why not.
std::string sasTokenProblem(const std::string& token, const std::string& resource,
                            const std::string& key, std::int64_t now,
                            const std::string& keyName = std::string());
