/*
 * Checks a shared-access token step by step and returns the first problem as text, or an empty
 * string. After the fixed prefix, it splits the rest on '&' into unique name=value fields and
 * requires sr, sig and se. It then checks the resource, the optional key name, the expiry and
 * finally the HMAC-SHA256 signature.
 */
#include "tests/support/sas_token_check.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "foundation/base64.h"

namespace {

constexpr const char* kPrefix = "SharedAccessSignature ";

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; false on a malformed escape.
bool percentDecode(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two hex digits after '%': "%2F" gives '/', while "%2" at the end or
        // "%G1" fails.
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
            return false;
        }
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return true;
}

std::string lower(std::string text)
{
    // Passing unsigned char keeps std::tolower from receiving negative values for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string sasTokenProblem(const std::string& token, const std::string& resource,
                            const std::string& key, std::int64_t now, const std::string& keyName)
{
    if (token.compare(0, std::string(kPrefix).size(), kPrefix) != 0) {
        return "not a shared-access signature";
    }
    std::map<std::string, std::string> fields;
    std::size_t start = std::string(kPrefix).size();
    // Uses <= so that an empty last piece is examined: a token ending in '&', or one that is only
    // the prefix, fails as a malformed field.
    while (start <= token.size()) {
        std::size_t end = token.find('&', start);
        if (end == std::string::npos) end = token.size();
        const std::string piece = token.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        // emplace fails on a name already present, so a repeated field is rejected rather than
        // overwritten.
        if (equals == std::string::npos || !fields.emplace(piece.substr(0, equals),
                                                           piece.substr(equals + 1)).second) {
            return "malformed field <" + piece + ">";
        }
        start = end + 1;
    }
    for (const char* name : {"sr", "sig", "se"}) {
        if (fields.count(name) == 0) return std::string("no ") + name;
    }
    std::string decodedResource;
    if (!percentDecode(fields["sr"], decodedResource) ||
        lower(decodedResource) != lower(resource)) {
        return "resource <" + fields["sr"] + "> is not <" + resource + ">";
    }
    // operator[] gives an empty value for a missing skn, so a token without skn fails whenever
    // keyName is given.
    if (!keyName.empty() && fields["skn"] != keyName) {
        return "key name <" + fields["skn"] + "> is not <" + keyName + ">";
    }
    const std::string& se = fields["se"];
    // Allowing at most 18 digits keeps strtoll from overflowing.
    if (se.empty() || se.size() > 18 ||
        !std::all_of(se.begin(), se.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return "malformed expiry <" + se + ">";
    }
    // The expiry must be strictly later than now: se equal to now counts as expired.
    if (std::strtoll(se.c_str(), nullptr, 10) <= now) {
        return "expired";
    }
    std::string signatureText;
    std::string signature;
    if (!percentDecode(fields["sig"], signatureText) || !base64Decode(signatureText, signature)) {
        return "malformed signature";
    }
    // The signed text uses sr as it appears in the token, still percent-encoded, not the decoded
    // resource.
    const std::string signedText = fields["sr"] + "\n" + se;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The length check comes first, and CRYPTO_memcmp's timing does not depend on where the bytes
    // differ.
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), mac,
             &length) == nullptr ||
        signature.size() != length || CRYPTO_memcmp(mac, signature.data(), length) != 0) {
        return "signature does not verify";
    }
    return std::string();
}
