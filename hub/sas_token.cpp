/*
 * Builds the two strings of a shared-access token: the text that the key signs, and the finished
 * token that carries the signature.
 */
#include "hub/sas_token.h"

#include "foundation/base64.h"
#include "hub/hub_topics.h"

std::string sasStringToSign(const std::string& resource, std::int64_t expiry)
{
    return urlEncode(resource) + "\n" + std::to_string(expiry);
}

std::string sasToken(const std::string& resource, const std::string& signature,
                     std::int64_t expiry, const std::string& keyName)
{
    // Base64 output can contain '+', '/' and '=', so it is URL-encoded in turn.
    std::string token = "SharedAccessSignature sr=" + urlEncode(resource) +
                        "&sig=" + urlEncode(base64Encode(signature)) +
                        "&se=" + std::to_string(expiry);
    if (!keyName.empty()) {
        token += "&skn=" + urlEncode(keyName);
    }
    return token;
}
