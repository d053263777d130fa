/*
 * Builds, with OpenSSL and the TSS marshalling functions, a blob that hands an HMAC key to a TPM.
 * The key's public and sensitive areas are constructed first. The sensitive area is encrypted
 * under a random inner key, then outer-wrapped under a random seed that is RSA-OAEP encrypted to
 * the storage root key. The inner key is itself outer-wrapped under a second random seed, bound to
 * the storage root key's name and encrypted to the endorsement key. outerWrap combines kdfa,
 * aes128Cfb and hmacSha256. Every failure goes through check and throws std::runtime_error, and
 * the result is a concatenation of size-prefixed parts.
 */
#include "tests/support/tpm_key_sealer.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <tss2/tss2_mu.h>

namespace {

using Bytes = std::string;

void check(bool ok, const char* what)
{
    // Every helper reports failure through this function, so callers see one exception type with a
    // short reason.
    if (!ok) throw std::runtime_error(std::string("sealing a key for the TPM: ") + what);
}

Bytes randomBytes(std::size_t size)
{
    Bytes out(size, '\0');
    // Throws when the random generator cannot supply the bytes, rather than returning zeros.
    check(RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size)) == 1,
          "no random bytes");
    return out;
}

// A size-prefixed byte string (TPM2B).
Bytes sized(const Bytes& data)
{
    Bytes out;
    // The prefix is a two-byte big-endian length: a 32-byte digest gets the bytes 0 and 32.
    // Lengths above 65535 keep only their low 16 bits.
    out += static_cast<char>((data.size() >> 8) & 0xFF);
    out += static_cast<char>(data.size() & 0xFF);
    return out + data;
}

TPM2B_PUBLIC unmarshalPublic(const Bytes& bytes)
{
    TPM2B_PUBLIC out{};
    std::size_t offset = 0;
    // offset is not compared with the input size afterwards, so bytes after the structure are
    // ignored.
    check(Tss2_MU_TPM2B_PUBLIC_Unmarshal(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size(), &offset, &out) == TSS2_RC_SUCCESS,
          "malformed public area");
    return out;
}

// The TPM's name of an object: the name algorithm, then the digest of its public area.
Bytes objectName(const TPMT_PUBLIC& area)
{
    std::uint8_t buffer[sizeof(TPMT_PUBLIC)];
    std::size_t size = 0;
    check(Tss2_MU_TPMT_PUBLIC_Marshal(&area, buffer, sizeof buffer, &size) == TSS2_RC_SUCCESS,
          "cannot marshal a public area");
    // Two fixed bytes followed by the 32-byte digest of the marshalled area, 34 bytes in all.
    return Bytes("\x00\x0B", 2) + sha256(Bytes(reinterpret_cast<const char*>(buffer), size));
}

// The TPM's KDFa with SHA-256: SP 800-108 counter mode over HMAC.
Bytes kdfa(const Bytes& key, const std::string& label, const Bytes& context, std::size_t bits)
{
    // The unique_ptrs free the KDF and its context on every path, including when check throws.
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "KBKDF", nullptr),
                                                          EVP_KDF_free);
    check(kdf != nullptr, "no KBKDF");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  EVP_KDF_CTX_free);
    std::vector<OSSL_PARAM> params;
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE,
                                                      const_cast<char*>("counter"), 0));
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MAC,
                                                      const_cast<char*>("HMAC"), 0));
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                                      const_cast<char*>("SHA256"), 0));
    params.push_back(OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size()));
    // The label goes in as the KBKDF salt and the context as its info. An empty context leaves
    // info out, which is how outerWrap derives the integrity key.
    params.push_back(OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<char*>(label.data()), label.size()));
    if (!context.empty()) {
        params.push_back(OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<char*>(context.data()), context.size()));
    }
    params.push_back(OSSL_PARAM_construct_end());
    // bits must be a multiple of 8: 128 gives the 16-byte AES key and 256 the 32-byte HMAC key.
    Bytes out(bits / 8, '\0');
    check(ctx != nullptr && EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()),
                                           out.size(), params.data()) == 1,
          "KDFa failed");
    return out;
}

Bytes aes128Cfb(const Bytes& key, const Bytes& plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // A zero IV is used. Each key passed in is derived or drawn afresh for each sealing.
    const unsigned char iv[16] = {};
    // CFB adds no padding, so the output is as long as the input; the extra 16 bytes are only
    // headroom, trimmed by the resize below.
    Bytes out(plain.size() + 16, '\0');
    int length = 0;
    int tail = 0;
    check(ctx != nullptr && key.size() == 16 &&
              EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), iv) == 1 &&
              EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length,
                                  &tail) == 1,
          "AES-CFB failed");
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

// RSA-OAEP with SHA-256 under an RSA public area; the label includes its NUL.
Bytes rsaOaep(const TPMT_PUBLIC& area, const std::string& label, const Bytes& secret)
{
    check(area.type == TPM2_ALG_RSA, "not an RSA key");
    const std::uint32_t exponent =
        area.parameters.rsaDetail.exponent != 0 ? area.parameters.rsaDetail.exponent : 65537;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> n(
        BN_bin2bn(area.unique.rsa.buffer, area.unique.rsa.size, nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_new(), BN_free);
    check(n != nullptr && e != nullptr && BN_set_word(e.get(), exponent) == 1, "bad RSA key");
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                         OSSL_PARAM_BLD_free);
    check(build != nullptr &&
              OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
              OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1,
          "bad RSA key");
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> fromData(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* rawKey = nullptr;
    check(params != nullptr && fromData != nullptr &&
              EVP_PKEY_fromdata_init(fromData.get()) == 1 &&
              EVP_PKEY_fromdata(fromData.get(), &rawKey, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
          "bad RSA key");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(rawKey, EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    check(ctx != nullptr && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) == 1,
          "RSA-OAEP set-up failed");
    // The label is copied with its terminating NUL, so "DUPLICATE" becomes 10 bytes. The set0 call
    // hands the copy to ctx, which frees it.
    const std::size_t labelSize = label.size() + 1;
    auto* labelCopy = static_cast<unsigned char*>(OPENSSL_malloc(labelSize));
    check(labelCopy != nullptr, "out of memory");
    std::memcpy(labelCopy, label.c_str(), labelSize);
    check(EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), labelCopy, static_cast<int>(labelSize)) == 1,
          "RSA-OAEP label refused");
    std::size_t size = 0;
    // The first call, with a null output, only asks for the size. The second encrypts and sets
    // size to the real length.
    check(EVP_PKEY_encrypt(ctx.get(), nullptr, &size,
                           reinterpret_cast<const unsigned char*>(secret.data()),
                           secret.size()) == 1,
          "RSA-OAEP failed");
    Bytes out(size, '\0');
    check(EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                           reinterpret_cast<const unsigned char*>(secret.data()),
                           secret.size()) == 1,
          "RSA-OAEP failed");
    out.resize(size);
    return out;
}

// The public area of the handed-over key: an HMAC-SHA-256 signing key that
// may move between TPMs (it is imported, not created).
TPMT_PUBLIC hmacKeyPublic(const Bytes& obfuscation, const Bytes& key)
{
    TPMT_PUBLIC area{};
    area.type = TPM2_ALG_KEYEDHASH;
    area.nameAlg = TPM2_ALG_SHA256;
    area.objectAttributes = TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_SIGN_ENCRYPT;
    area.parameters.keyedHashDetail.scheme.scheme = TPM2_ALG_HMAC;
    area.parameters.keyedHashDetail.scheme.details.hmac.hashAlg = TPM2_ALG_SHA256;
    const Bytes unique = sha256(obfuscation + key);
    area.unique.keyedHash.size = static_cast<UINT16>(unique.size());
    std::memcpy(area.unique.keyedHash.buffer, unique.data(), unique.size());
    return area;
}

Bytes marshalSensitive(const Bytes& obfuscation, const Bytes& key)
{
    TPM2B_SENSITIVE sensitive{};
    TPMT_SENSITIVE& area = sensitive.sensitiveArea;
    area.sensitiveType = TPM2_ALG_KEYEDHASH;
    area.seedValue.size = static_cast<UINT16>(obfuscation.size());
    std::memcpy(area.seedValue.buffer, obfuscation.data(), obfuscation.size());
    // A key longer than the sensitive buffer is rejected before the copy.
    check(key.size() <= sizeof area.sensitive.bits.buffer, "key too long");
    area.sensitive.bits.size = static_cast<UINT16>(key.size());
    std::memcpy(area.sensitive.bits.buffer, key.data(), key.size());
    std::uint8_t buffer[sizeof(TPM2B_SENSITIVE)];
    std::size_t size = 0;
    check(Tss2_MU_TPM2B_SENSITIVE_Marshal(&sensitive, buffer, sizeof buffer, &size) ==
              TSS2_RC_SUCCESS,
          "cannot marshal the key");
    return Bytes(reinterpret_cast<const char*>(buffer), size);
}

// An outer wrap: encrypted under a key derived from the seed and the name,
// preceded by an HMAC over it and the name.
Bytes outerWrap(const Bytes& seed, const Bytes& name, const Bytes& plain)
{
    // The encryption key is 128 bits derived from the seed with STORAGE and the name as context.
    // The HMAC key is 256 bits from INTEGRITY with no context. The HMAC covers the ciphertext
    // followed by the name, which ties the wrap to that name.
    const Bytes encrypted = aes128Cfb(kdfa(seed, "STORAGE", name, 128), plain);
    const Bytes integrity = hmacSha256(kdfa(seed, "INTEGRITY", Bytes(), 256), encrypted + name);
    return sized(integrity) + encrypted;
}

} // namespace

// The result is the raw MAC of length bytes, 32 for SHA-256, and failures throw through check.
std::string hmacSha256(const std::string& key, const std::string& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac,
               &length) != nullptr,
          "HMAC failed");
    return Bytes(reinterpret_cast<const char*>(mac), length);
}

// A one-shot digest whose raw 32 bytes are returned as a string.
std::string sha256(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) == 1,
          "SHA-256 failed");
    return Bytes(reinterpret_cast<const char*>(digest), length);
}

std::string sealKeyForTpm(const std::string& endorsementKeyPublic,
                          const std::string& storageRootKeyPublic, const std::string& hmacKey)
{
    // Both inputs must be marshalled TPM2B_PUBLIC structures; a malformed one throws.
    const TPM2B_PUBLIC endorsement = unmarshalPublic(endorsementKeyPublic);
    const TPM2B_PUBLIC storageRoot = unmarshalPublic(storageRootKeyPublic);
    const Bytes storageRootName = objectName(storageRoot.publicArea);

    // The duplicate: the key's sensitive area under the inner wrapping key,
    // then an outer wrap to the storage root key.
    const Bytes innerKey = randomBytes(16);
    const Bytes obfuscation = randomBytes(32);
    TPM2B_PUBLIC keyPublic{};
    keyPublic.publicArea = hmacKeyPublic(obfuscation, hmacKey);
    const Bytes keyName = objectName(keyPublic.publicArea);
    const Bytes sensitive = marshalSensitive(obfuscation, hmacKey);
    // The inner layer is a size-prefixed SHA-256 of the sensitive area followed by the key's name,
    // then the sensitive area itself, all encrypted with innerKey.
    const Bytes inner = aes128Cfb(innerKey, sized(sha256(sensitive + keyName)) + sensitive);
    const Bytes duplicateSeed = randomBytes(32);
    // The duplicate's outer wrap uses the imported key's own name, and its seed goes to the
    // storage root key under the label DUPLICATE.
    const Bytes duplicate = outerWrap(duplicateSeed, keyName, inner);
    const Bytes encryptedDuplicateSeed = rsaOaep(storageRoot.publicArea, "DUPLICATE",
                                                 duplicateSeed);

    // The credential: the inner wrapping key, bound to the storage root key's
    // name and sealed to the endorsement key.
    const Bytes credentialSeed = randomBytes(32);
    // The credential carries innerKey, size-prefixed, wrapped under the storage root key's name.
    // Its seed is encrypted to the endorsement key under the label IDENTITY, so decrypting it
    // needs that key's private half.
    const Bytes credential = outerWrap(credentialSeed, storageRootName, sized(innerKey));
    const Bytes encryptedCredentialSeed = rsaOaep(endorsement.publicArea, "IDENTITY",
                                                  credentialSeed);

    std::uint8_t buffer[sizeof(TPM2B_PUBLIC)];
    std::size_t size = 0;
    check(Tss2_MU_TPM2B_PUBLIC_Marshal(&keyPublic, buffer, sizeof buffer, &size) ==
              TSS2_RC_SUCCESS,
          "cannot marshal the key's public area");
    // The parts are, in order: credential, its encrypted seed, duplicate, its encrypted seed, then
    // the key's public area. The public area is already size-prefixed by its own marshalling, so
    // it is not passed through sized. The blob ends with two zero bytes, an empty size-prefixed
    // string.
    return sized(credential) + sized(encryptedCredentialSeed) + sized(duplicate) +
           sized(encryptedDuplicateSeed) + Bytes(reinterpret_cast<const char*>(buffer), size) +
           sized(Bytes());
}
