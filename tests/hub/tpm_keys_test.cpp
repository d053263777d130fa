/*
 * Tests Tpm_Keys against a freshly started software TPM, skipping when swtpm cannot run. Keys are
 * sealed to the TPM's own endorsement and storage root keys by the test sealer, and signatures are
 * checked against hmacSha256 computed in software, so a pass shows the TPM holds exactly the key
 * that was sealed.
 */
#include "hub/tpm_keys.h"

#include <gtest/gtest.h>

#include "tests/support/swtpm_runner.h"
#include "tests/support/tpm_key_sealer.h"

namespace {


class Tpm_Keys_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_SWTPM_RUNS();
        // Order matters: the device opens the runner's path and Tpm_Keys holds a reference to the
        // device, so the members are declared in this order and destroyed in reverse (keys, then
        // device, then runner).
        swtpm_ = std::make_unique<Swtpm_Runner>();
        device_ = std::make_unique<Tpm_Device>(swtpm_->devicePath());
        keys_ = std::make_unique<Tpm_Keys>(*device_);
        ASSERT_TRUE(keys_->prepare());
    }

    // Seals key to this TPM as the provisioning service would.
    std::string sealed(const std::string& key)
    {
        std::string ek;
        std::string srk;
        EXPECT_TRUE(keys_->endorsementKey(ek));
        EXPECT_TRUE(keys_->storageRootKey(srk));
        return sealKeyForTpm(ek, srk, key);
    }

    std::unique_ptr<Swtpm_Runner> swtpm_;
    std::unique_ptr<Tpm_Device> device_;
    std::unique_ptr<Tpm_Keys> keys_;
};

TEST(Base32, EncodesLowerCaseWithoutPadding)
{
    // RFC 4648's test vectors, lower case and unpadded.
    EXPECT_EQ(base32LowerNoPadding(""), "");
    // Five bits per character from the alphabet a–z then 2–7: "f" is 01100110, split as 01100 and
    // 110 padded to 11000, giving 12 → 'm' and 24 → 'y'.
    EXPECT_EQ(base32LowerNoPadding("f"), "my");
    EXPECT_EQ(base32LowerNoPadding("fo"), "mzxq");
    EXPECT_EQ(base32LowerNoPadding("foo"), "mzxw6");
    EXPECT_EQ(base32LowerNoPadding("foob"), "mzxw6yq");
    EXPECT_EQ(base32LowerNoPadding("fooba"), "mzxw6ytb");
    EXPECT_EQ(base32LowerNoPadding("foobar"), "mzxw6ytboi");
}

TEST_F(Tpm_Keys_Test, KeysPersistAndTheRegistrationIdIsTheEndorsementKeysHash)
{
    std::string ek;
    std::string srk;
    ASSERT_TRUE(keys_->endorsementKey(ek));
    ASSERT_TRUE(keys_->storageRootKey(srk));
    EXPECT_NE(ek, srk);
    std::string id;
    ASSERT_TRUE(keys_->registrationId(id));
    EXPECT_EQ(id, base32LowerNoPadding(sha256(ek)));
    // A SHA-256 digest is 256 bits; at 5 bits per character that needs 52 characters, the last
    // carrying 1 bit and 4 zero bits.
    EXPECT_EQ(id.size(), 52u);

    // A second preparation, even through a new opening of the device, keeps the keys.
    Tpm_Device reopened(swtpm_->devicePath());
    device_.reset(); // the device admits one opener
    keys_ = std::make_unique<Tpm_Keys>(reopened);
    ASSERT_TRUE(keys_->prepare());
    std::string again;
    ASSERT_TRUE(keys_->registrationId(again));
    EXPECT_EQ(again, id);
    // keys_ refers to the local reopened device, so it must go before that device leaves scope.
    keys_.reset();
}

TEST_F(Tpm_Keys_Test, AnImportedKeySignsAsTheIssuerComputes)
{
    std::string mac;
    // Signing fails before any identity key has been imported.
    EXPECT_FALSE(keys_->sign("no key yet", mac));

    const std::string key(32, '\x5a');
    ASSERT_TRUE(keys_->importIdentityKey(sealed(key)));
    for (const std::string& data : {std::string("hub.example.net%2Fdevices%2Fd1\n1700000000"),
                                    std::string(), std::string(3000, 'x')}) {
        ASSERT_TRUE(keys_->sign(data, mac));
        EXPECT_EQ(mac, hmacSha256(key, data)) << data.size() << " bytes";
    }

    // A second key replaces the first.
    const std::string second(64, '\x33');
    ASSERT_TRUE(keys_->importIdentityKey(sealed(second)));
    ASSERT_TRUE(keys_->sign("data", mac));
    EXPECT_EQ(mac, hmacSha256(second, "data"));
}

TEST_F(Tpm_Keys_Test, AForeignOrDamagedKeyIsRefusedAndTheTpmStaysUsable)
{
    const std::string key(32, '\x11');
    const std::string good = sealed(key);
    ASSERT_TRUE(keys_->importIdentityKey(good));

    std::string damaged = good;
    // Flipping the lowest bit of one byte keeps the blob's length but must still make the import
    // fail.
    damaged[10] = static_cast<char>(damaged[10] ^ 0x01); // inside the credential
    std::string truncated = good.substr(0, good.size() / 2);

    // Sealed to another TPM's keys.
    std::string otherEk;
    std::string otherSrk;
    {
        // The other TPM lives only in this block; the public keys read from it outlive it.
        Swtpm_Runner other;
        Tpm_Device otherDevice(other.devicePath());
        Tpm_Keys otherKeys(otherDevice);
        ASSERT_TRUE(otherKeys.prepare());
        ASSERT_TRUE(otherKeys.endorsementKey(otherEk));
        ASSERT_TRUE(otherKeys.storageRootKey(otherSrk));
    }
    const std::string foreign = sealKeyForTpm(otherEk, otherSrk, std::string(32, '\x22'));

    // Many refusals in a row: every session and object is flushed on the failure paths.
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(keys_->importIdentityKey(damaged));
        EXPECT_FALSE(keys_->importIdentityKey(truncated));
        EXPECT_FALSE(keys_->importIdentityKey(foreign));
        EXPECT_FALSE(keys_->importIdentityKey(""));
    }
    // The key imported before still signs.
    std::string mac;
    // Failed imports leave the previously imported key in place.
    ASSERT_TRUE(keys_->sign("data", mac));
    EXPECT_EQ(mac, hmacSha256(key, "data"));
}

} // namespace
