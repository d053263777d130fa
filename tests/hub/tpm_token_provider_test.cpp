/*
 * Checks the SAS token helpers and Tpm_Token_Provider: the string to sign and token layout, the
 * test-side checker that plays the hub's verification, and tokens signed with a key imported into
 * a software TPM under a fixed clock.
 */
#include "hub/tpm_token_provider.h"

#include <gtest/gtest.h>

#include "hub/sas_token.h"
#include "tests/support/sas_token_check.h"
#include "tests/support/swtpm_runner.h"
#include "tests/support/tpm_key_sealer.h"

namespace {

// A clock that returns whatever seconds holds, so expiry values are exact.
class Fixed_Clock : public Time_Source_Iface {
public:
    time_t getSeconds() override { return seconds; }
    time_t seconds = 1700000000;
};

TEST(Sas_Token, FormAndEncoding)
{
    // The resource is percent-encoded ('/' as %2F, space as %20) and joined to the expiry by a
    // newline.
    EXPECT_EQ(sasStringToSign("hub.example.net/devices/d 1", 1700000060),
              "hub.example.net%2Fdevices%2Fd%201\n1700000060");
    // The two signature bytes base64-encode to "+/8=", and its '+', '/' and '=' are
    // percent-encoded in turn.
    EXPECT_EQ(sasToken("scope/registrations/r1", std::string("\xfb\xff", 2), 42, "registration"),
              "SharedAccessSignature sr=scope%2Fregistrations%2Fr1&sig=%2B%2F8%3D&se=42"
              "&skn=registration");
    // Without a key name the skn field is left out, and an empty signature stays an empty sig.
    EXPECT_EQ(sasToken("h/devices/d", "", 7), "SharedAccessSignature sr=h%2Fdevices%2Fd&sig=&se=7");
}

TEST(Sas_Token_Check, RefusesWhatTheHubRefuses)
{
    const std::string key(32, 'k');
    const std::string resource = "hub.example.net/devices/d1";
    const auto tokenFor = [&](const std::string& signingKey, std::int64_t expiry) {
        return sasToken(resource, hmacSha256(signingKey, sasStringToSign(resource, expiry)),
                        expiry);
    };
    const std::int64_t now = 1700000000;
    EXPECT_EQ(sasTokenProblem(tokenFor(key, now + 60), resource, key, now), "");
    // The resource comparison ignores case.
    EXPECT_EQ(sasTokenProblem(tokenFor(key, now + 60), "HUB.example.net/devices/D1", key, now), "");
    // A token whose expiry equals the current time is already expired.
    EXPECT_EQ(sasTokenProblem(tokenFor(key, now), resource, key, now), "expired");
    EXPECT_EQ(sasTokenProblem(tokenFor("other", now + 60), resource, key, now),
              "signature does not verify");
    EXPECT_NE(sasTokenProblem(tokenFor(key, now + 60), "hub.example.net/devices/d2", key, now), "");
    EXPECT_NE(sasTokenProblem("SharedAccessSignature sr=a&se=1", resource, key, now), "");
    EXPECT_NE(sasTokenProblem("", resource, key, now), "");
    // Asking for the registration key name refuses a token that has none.
    EXPECT_NE(sasTokenProblem(tokenFor(key, now + 60), resource, key, now, "registration"), "");
}

TEST(Tpm_Token_Provider, SignsTheHubResourceWithTheImportedKey)
{
    SKIP_UNLESS_SWTPM_RUNS();
    Swtpm_Runner swtpm;
    Tpm_Device device(swtpm.devicePath());
    Tpm_Keys keys(device);
    ASSERT_TRUE(keys.prepare());
    Fixed_Clock clock;
    Tpm_Token_Provider provider(keys, &clock);

    std::string token = "unchanged";
    EXPECT_FALSE(provider.sasToken("hub.example.net", "d1", 3600, token)) << "no key yet";

    std::string ek;
    std::string srk;
    ASSERT_TRUE(keys.endorsementKey(ek));
    ASSERT_TRUE(keys.storageRootKey(srk));
    const std::string key(32, '\x42');
    ASSERT_TRUE(keys.importIdentityKey(sealKeyForTpm(ek, srk, key)));

    ASSERT_TRUE(provider.sasToken("hub.example.net", "d1", 2592000, token));
    EXPECT_EQ(sasTokenProblem(token, "hub.example.net/devices/d1", key, clock.seconds), "");
    // Expiry is the clock's 1700000000 plus the 2592000-second lifetime: 1702592000.
    EXPECT_NE(token.find("&se=1702592000"), std::string::npos) << token;
    EXPECT_EQ(sasTokenProblem(token, "hub.example.net/devices/d1", key, 1702592000), "expired");
    // A zero lifetime is refused.
    EXPECT_FALSE(provider.sasToken("hub.example.net", "d1", 0, token));
}

} // namespace
