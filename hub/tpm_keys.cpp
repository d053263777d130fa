/*
 * Manages the device's keys inside the TPM through ESYS calls, and each public method does its TPM
 * work within one Tpm_Device::run. prepare creates the endorsement and storage root primaries and
 * persists them. readPublic and registrationId derive the values sent to the provisioning service
 * from those keys. importIdentityKey unwraps a key that the service sealed to this TPM and
 * persists it at the identity handle, which sign then uses for HMAC. Esys_Handle and Esys_Out
 * release TPM objects and ESYS allocations on every early return, so no transient object or
 * session is left behind in the TPM.
 */
#include "hub/tpm_keys.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <tss2/tss2_mu.h>

#include "foundation/logger.h"

namespace {

// An ESYS handle released on every path: transient objects and sessions are
// flushed from the TPM, persistent ones only forgotten by the context.
class Esys_Handle {
public:
    enum class Kind { TRANSIENT, PERSISTENT };
    // The context must outlive the handle; the handle stays ESYS_TR_NONE until an ESYS call writes
    // to it through out().
    Esys_Handle(ESYS_CONTEXT* context, Kind kind) : context_(context), kind_(kind) {}
    ~Esys_Handle() { release(); }
    Esys_Handle(const Esys_Handle&) = delete;
    Esys_Handle& operator=(const Esys_Handle&) = delete;

    // Handed to an ESYS call as its output parameter; each Esys_Handle in this file is filled by
    // at most one call.
    ESYS_TR* out() { return &handle_; }
    ESYS_TR get() const { return handle_; }
    // The handle is gone already (the TPM consumed it).
    void forget() { handle_ = ESYS_TR_NONE; }
    void release()
    {
        if (handle_ == ESYS_TR_NONE) return;
        // Flushing frees the TPM's slot for a transient object or session; for a persistent
        // object, Esys_TR_Close drops only the context's record and leaves the key stored at its
        // handle.
        if (kind_ == Kind::TRANSIENT) {
            Esys_FlushContext(context_, handle_);
        } else {
            Esys_TR_Close(context_, &handle_);
        }
        // Reset so that the destructor's own call after an explicit release does nothing.
        handle_ = ESYS_TR_NONE;
    }

private:
    ESYS_CONTEXT* context_;
    Kind kind_;
    ESYS_TR handle_ = ESYS_TR_NONE;
};

// Memory the ESYS calls hand out.
template <typename T>
struct Esys_Out {
    // Stays null when the call fails before allocating; Esys_Free frees through free, so a null
    // pointer costs nothing.
    T* value = nullptr;
    ~Esys_Out() { Esys_Free(value); }
    T** out() { return &value; }
};

// Turns a persistent handle number into an ESYS_TR; it fails when nothing is stored there, which
// ensurePrimary, importAndPersist and the public methods use as their existence check.
TSS2_RC openPersistent(ESYS_CONTEXT* context, std::uint32_t handle, Esys_Handle& object)
{
    return Esys_TR_FromTPMPublic(context, handle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                 object.out());
}

// An RSA 2048 restricted decryption key (AES-128-CFB for its children) with the given attributes.
TPM2B_PUBLIC rsaStorageTemplate(TPMA_OBJECT attributes)
{
    // Value-initialised, so unique, authPolicy and every field not set below are zero.
    TPM2B_PUBLIC in{};
    TPMT_PUBLIC& area = in.publicArea;
    area.type = TPM2_ALG_RSA;
    area.nameAlg = TPM2_ALG_SHA256;
    area.objectAttributes = attributes;
    area.parameters.rsaDetail.symmetric.algorithm = TPM2_ALG_AES;
    area.parameters.rsaDetail.symmetric.keyBits.aes = 128;
    area.parameters.rsaDetail.symmetric.mode.aes = TPM2_ALG_CFB;
    // A restricted decryption (storage) key must carry the NULL scheme.
    area.parameters.rsaDetail.scheme.scheme = TPM2_ALG_NULL;
    area.parameters.rsaDetail.keyBits = 2048;
    // An exponent of 0 selects the TPM's default of 65537.
    area.parameters.rsaDetail.exponent = 0;
    return in;
}

TPM2B_PUBLIC endorsementTemplate()
{
    // The TCG's default RSA 2048 endorsement key; its policy is PolicySecret(endorsement).
    static const std::uint8_t kPolicy[] = {
        0x83, 0x71, 0x97, 0x67, 0x44, 0x84, 0xb3, 0xf8, 0x1a, 0x90, 0xcc, 0x8d, 0x46, 0xa5, 0xd7, 0x24,
        0xfd, 0x52, 0xd7, 0x6e, 0x06, 0x52, 0x0b, 0x64, 0xf2, 0xa1, 0xda, 0x1b, 0x33, 0x14, 0x69, 0xaa};
    // ADMINWITHPOLICY without USERWITHAUTH means that using this key, as ActivateCredential does,
    // needs a policy session that satisfies authPolicy; activateCredential builds that session.
    TPM2B_PUBLIC in = rsaStorageTemplate(
        TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
        TPMA_OBJECT_ADMINWITHPOLICY | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT);
    in.publicArea.authPolicy.size = sizeof kPolicy;
    std::memcpy(in.publicArea.authPolicy.buffer, kPolicy, sizeof kPolicy);
    // A zeroed unique field of the modulus size (256 bytes for 2048 bits) means the TPM derives
    // the same key from the endorsement seed each time this template is used.
    in.publicArea.unique.rsa.size = 256; // zeros
    return in;
}

TPM2B_PUBLIC storageRootTemplate()
{
    // USERWITHAUTH with an empty auth lets the password sessions of Import, Load and
    // ActivateCredential use this key; NODA exempts it from dictionary-attack lockout.
    return rsaStorageTemplate(TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                              TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                              TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT);
}

// Creates a primary key under hierarchy and persists it at handle.
TSS2_RC createPersistentPrimary(ESYS_CONTEXT* context, ESYS_TR hierarchy,
                                const TPM2B_PUBLIC& in, std::uint32_t handle)
{
    // No sensitive data, outside info or PCRs, so the key depends only on the hierarchy's seed and
    // the template.
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_DATA outsideInfo{};
    const TPML_PCR_SELECTION pcrs{};
    // The transient primary is flushed when this function returns, on success as well, because
    // EvictControl makes the persistent copy that is kept.
    Esys_Handle primary(context, Esys_Handle::Kind::TRANSIENT);
    Esys_Out<TPM2B_PUBLIC> outPublic;
    Esys_Out<TPM2B_CREATION_DATA> creationData;
    Esys_Out<TPM2B_DIGEST> creationHash;
    Esys_Out<TPMT_TK_CREATION> creationTicket;
    TSS2_RC rc = Esys_CreatePrimary(context, hierarchy, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                    ESYS_TR_NONE, &sensitive, &in, &outsideInfo, &pcrs,
                                    primary.out(), outPublic.out(), creationData.out(),
                                    creationHash.out(), creationTicket.out());
    if (rc != TSS2_RC_SUCCESS) return rc;
    // Receives the new persistent object's ESYS handle only so that it is closed on return; the
    // key itself stays in the TPM at handle.
    Esys_Handle persisted(context, Esys_Handle::Kind::PERSISTENT);
    // Authorised by the owner hierarchy with an empty password, also when the key was created
    // under the endorsement hierarchy.
    return Esys_EvictControl(context, ESYS_TR_RH_OWNER, primary.get(), ESYS_TR_PASSWORD,
                             ESYS_TR_NONE, ESYS_TR_NONE, handle, persisted.out());
}

TSS2_RC ensurePrimary(ESYS_CONTEXT* context, ESYS_TR hierarchy, const TPM2B_PUBLIC& in,
                      std::uint32_t handle)
{
    Esys_Handle existing(context, Esys_Handle::Kind::PERSISTENT);
    // Any failure to open the handle, not only an empty slot, leads to an attempt to create the
    // key, and that attempt's result is returned.
    if (openPersistent(context, handle, existing) == TSS2_RC_SUCCESS) {
        return TSS2_RC_SUCCESS;
    }
    return createPersistentPrimary(context, hierarchy, in, handle);
}

// The parts of a sealed key, in the order the provisioning service sends them.
struct Sealed_Key {
    // credential and credentialSecret feed ActivateCredential; duplicate, duplicateSeed and
    // keyPublic feed Import and Load.
    TPM2B_ID_OBJECT credential{};
    TPM2B_ENCRYPTED_SECRET credentialSecret{};
    TPM2B_PRIVATE duplicate{};
    TPM2B_ENCRYPTED_SECRET duplicateSeed{};
    TPM2B_PUBLIC keyPublic{};
};

bool unmarshalSealedKey(const std::string& blob, Sealed_Key& key)
{
    // Each Unmarshal call moves offset past what it read, so the parts are taken in sequence. The
    // && chain stops at the first part that is malformed or runs past the blob's end.
    const auto* data = reinterpret_cast<const std::uint8_t*>(blob.data());
    std::size_t offset = 0;
    return Tss2_MU_TPM2B_ID_OBJECT_Unmarshal(data, blob.size(), &offset, &key.credential) ==
               TSS2_RC_SUCCESS &&
           Tss2_MU_TPM2B_ENCRYPTED_SECRET_Unmarshal(data, blob.size(), &offset,
                                                    &key.credentialSecret) == TSS2_RC_SUCCESS &&
           Tss2_MU_TPM2B_PRIVATE_Unmarshal(data, blob.size(), &offset, &key.duplicate) ==
               TSS2_RC_SUCCESS &&
           Tss2_MU_TPM2B_ENCRYPTED_SECRET_Unmarshal(data, blob.size(), &offset,
                                                    &key.duplicateSeed) == TSS2_RC_SUCCESS &&
           Tss2_MU_TPM2B_PUBLIC_Unmarshal(data, blob.size(), &offset, &key.keyPublic) ==
               TSS2_RC_SUCCESS;
}

// Recovers the key that wraps the duplicate: only this TPM's endorsement key
// can open the credential, and only for its own storage root key.
TSS2_RC activateCredential(ESYS_CONTEXT* context, ESYS_TR storageRoot, ESYS_TR endorsement,
                           const Sealed_Key& key, TPM2B_DIGEST& wrapKey)
{
    // Holds the policy session; it is flushed when this function returns.
    Esys_Handle session(context, Esys_Handle::Kind::TRANSIENT);
    // No parameter encryption, bind or salt key: the session exists only to carry the policy.
    const TPMT_SYM_DEF noSymmetric{TPM2_ALG_NULL, {}, {}};
    TSS2_RC rc = Esys_StartAuthSession(context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                       ESYS_TR_NONE, ESYS_TR_NONE, nullptr, TPM2_SE_POLICY,
                                       &noSymmetric, TPM2_ALG_SHA256, session.out());
    if (rc != TSS2_RC_SUCCESS) return rc;
    // Kept open after use, so that it is flushed here on every path.
    rc = Esys_TRSess_SetAttributes(context, session.get(), TPMA_SESSION_CONTINUESESSION,
                                   TPMA_SESSION_CONTINUESESSION);
    if (rc != TSS2_RC_SUCCESS) return rc;
    Esys_Out<TPM2B_TIMEOUT> timeout;
    Esys_Out<TPMT_TK_AUTH> ticket;
    // PolicySecret with the endorsement hierarchy's empty password brings the session's digest to
    // the endorsement key's authPolicy; the null nonce, cpHash and policy reference and the zero
    // expiration ask for no further limits.
    rc = Esys_PolicySecret(context, ESYS_TR_RH_ENDORSEMENT, session.get(), ESYS_TR_PASSWORD,
                           ESYS_TR_NONE, ESYS_TR_NONE, nullptr, nullptr, nullptr, 0,
                           timeout.out(), ticket.out());
    if (rc != TSS2_RC_SUCCESS) return rc;
    Esys_Out<TPM2B_DIGEST> certInfo;
    // storageRoot is the object that the credential is bound to, authorised by password; the
    // endorsement key decrypts the secret under the policy session. The TPM returns the secret
    // only if the credential names storageRoot.
    rc = Esys_ActivateCredential(context, storageRoot, endorsement, ESYS_TR_PASSWORD,
                                 session.get(), ESYS_TR_NONE, &key.credential,
                                 &key.credentialSecret, certInfo.out());
    if (rc != TSS2_RC_SUCCESS) return rc;
    // Copied out before certInfo's memory is freed on return.
    wrapKey = *certInfo.value;
    return TSS2_RC_SUCCESS;
}

// Imports and loads the duplicate under the storage root key, then moves it to
// the identity key's persistent handle.
TSS2_RC importAndPersist(ESYS_CONTEXT* context, ESYS_TR storageRoot, const Sealed_Key& key,
                         const TPM2B_DIGEST& wrapKey)
{
    // The recovered secret becomes the inner wrapping key; a value too large for TPM2B_DATA is
    // refused before copying.
    if (wrapKey.size > sizeof(TPM2B_DATA::buffer)) return TSS2_ESYS_RC_BAD_VALUE;
    TPM2B_DATA encryptionKey{};
    encryptionKey.size = wrapKey.size;
    std::memcpy(encryptionKey.buffer, wrapKey.buffer, wrapKey.size);
    TPMT_SYM_DEF_OBJECT symmetric{};
    symmetric.algorithm = TPM2_ALG_AES;
    // The AES key size follows the secret's length: 16 bytes give 128 bits, 32 bytes give 256
    // bits.
    symmetric.keyBits.aes = static_cast<TPMI_AES_KEY_BITS>(8 * wrapKey.size);
    symmetric.mode.aes = TPM2_ALG_CFB;
    Esys_Out<TPM2B_PRIVATE> imported;
    TSS2_RC rc = Esys_Import(context, storageRoot, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                             &encryptionKey, &key.keyPublic, &key.duplicate, &key.duplicateSeed,
                             &symmetric, imported.out());
    if (rc != TSS2_RC_SUCCESS) return rc;
    Esys_Handle loaded(context, Esys_Handle::Kind::TRANSIENT);
    // Import only returns the key re-encrypted for the storage root; Load brings it into the TPM
    // as a transient object, which is flushed on return once EvictControl has copied it.
    rc = Esys_Load(context, storageRoot, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                   imported.value, &key.keyPublic, loaded.out());
    if (rc != TSS2_RC_SUCCESS) return rc;

    Esys_Handle previous(context, Esys_Handle::Kind::PERSISTENT);
    // A taken persistent handle cannot be overwritten, so an identity key already there is evicted
    // first; EvictControl on a persistent object removes it from the TPM.
    if (openPersistent(context, kIdentityKeyHandle, previous) == TSS2_RC_SUCCESS) {
        ESYS_TR none = ESYS_TR_NONE;
        rc = Esys_EvictControl(context, ESYS_TR_RH_OWNER, previous.get(), ESYS_TR_PASSWORD,
                               ESYS_TR_NONE, ESYS_TR_NONE, kIdentityKeyHandle, &none);
        if (rc != TSS2_RC_SUCCESS) return rc;
        previous.release(); // the context still knows the evicted key by its old name
    }
    Esys_Handle persisted(context, Esys_Handle::Kind::PERSISTENT);
    return Esys_EvictControl(context, ESYS_TR_RH_OWNER, loaded.get(), ESYS_TR_PASSWORD,
                             ESYS_TR_NONE, ESYS_TR_NONE, kIdentityKeyHandle, persisted.out());
}

// HMAC through a sequence, so data of any length can be signed.
TSS2_RC hmacSequence(ESYS_CONTEXT* context, ESYS_TR key, const std::string& data,
                     std::string& mac)
{
    // The sequence gets an empty auth, matching the password sessions of the update and complete
    // calls.
    const TPM2B_AUTH noAuth{};
    Esys_Handle sequence(context, Esys_Handle::Kind::TRANSIENT);
    TSS2_RC rc = Esys_HMAC_Start(context, key, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                 &noAuth, TPM2_ALG_SHA256, sequence.out());
    if (rc != TSS2_RC_SUCCESS) return rc;
    std::size_t offset = 0;
    TPM2B_MAX_BUFFER chunk{};
    // Strictly greater, so a final chunk of up to a full buffer always remains for
    // SequenceComplete. With a buffer of N bytes, data of 2N bytes sends one chunk by update and
    // one by completion, and empty data sends only an empty final chunk.
    while (data.size() - offset > sizeof chunk.buffer) {
        chunk.size = sizeof chunk.buffer;
        std::memcpy(chunk.buffer, data.data() + offset, chunk.size);
        offset += chunk.size;
        rc = Esys_SequenceUpdate(context, sequence.get(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                 ESYS_TR_NONE, &chunk);
        if (rc != TSS2_RC_SUCCESS) return rc;
    }
    chunk.size = static_cast<UINT16>(data.size() - offset);
    std::memcpy(chunk.buffer, data.data() + offset, chunk.size);
    Esys_Out<TPM2B_DIGEST> result;
    Esys_Out<TPMT_TK_HASHCHECK> validation;
    // ESYS_TR_RH_NULL as hierarchy asks for no hash-check ticket; validation is still returned and
    // freed.
    rc = Esys_SequenceComplete(context, sequence.get(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                               ESYS_TR_NONE, &chunk, ESYS_TR_RH_NULL, result.out(),
                               validation.out());
    if (rc != TSS2_RC_SUCCESS) return rc;
    sequence.forget(); // completing a sequence ends it
    // The MAC is kept as raw digest bytes, not text.
    mac.assign(reinterpret_cast<const char*>(result.value->buffer), result.value->size);
    return TSS2_RC_SUCCESS;
}

} // namespace

// Only a reference is kept, so the device must outlive this object.
Tpm_Keys::Tpm_Keys(Tpm_Device& device) : device_(device) {}

bool Tpm_Keys::prepare()
{
    // Both keys are checked and created under one hold of the device; the storage root is tried
    // only once the endorsement key is in place.
    const TSS2_RC rc = device_.run([](ESYS_CONTEXT* context) {
        TSS2_RC result = ensurePrimary(context, ESYS_TR_RH_ENDORSEMENT, endorsementTemplate(),
                                       kEndorsementKeyHandle);
        if (result == TSS2_RC_SUCCESS) {
            result = ensurePrimary(context, ESYS_TR_RH_OWNER, storageRootTemplate(),
                                   kStorageRootKeyHandle);
        }
        return result;
    });
    if (rc != TSS2_RC_SUCCESS) {
        logMessage(LOG_ERR, "TPM: cannot prepare the endorsement and storage keys: %s",
                   tpmErrorText(rc).c_str());
        return false;
    }
    return true;
}

bool Tpm_Keys::readPublic(std::uint32_t handle, std::string& publicArea)
{
    const TSS2_RC rc = device_.run([handle, &publicArea](ESYS_CONTEXT* context) {
        Esys_Handle key(context, Esys_Handle::Kind::PERSISTENT);
        TSS2_RC result = openPersistent(context, handle, key);
        if (result != TSS2_RC_SUCCESS) return result;
        Esys_Out<TPM2B_PUBLIC> outPublic;
        Esys_Out<TPM2B_NAME> name;
        Esys_Out<TPM2B_NAME> qualifiedName;
        result = Esys_ReadPublic(context, key.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                 outPublic.out(), name.out(), qualifiedName.out());
        if (result != TSS2_RC_SUCCESS) return result;
        std::uint8_t buffer[sizeof(TPM2B_PUBLIC)];
        std::size_t size = 0;
        // Marshalling produces the TPM's wire format, which is what the provisioning service
        // receives in Base64 and what registrationId hashes.
        result = Tss2_MU_TPM2B_PUBLIC_Marshal(outPublic.value, buffer, sizeof buffer, &size);
        if (result == TSS2_RC_SUCCESS) {
            publicArea.assign(reinterpret_cast<const char*>(buffer), size);
        }
        return result;
    });
    if (rc != TSS2_RC_SUCCESS) {
        logMessage(LOG_ERR, "TPM: cannot read the key at 0x%08x: %s", handle,
                   tpmErrorText(rc).c_str());
        return false;
    }
    return true;
}

bool Tpm_Keys::endorsementKey(std::string& publicArea)
{
    return readPublic(kEndorsementKeyHandle, publicArea);
}

bool Tpm_Keys::storageRootKey(std::string& publicArea)
{
    return readPublic(kStorageRootKeyHandle, publicArea);
}

bool Tpm_Keys::registrationId(std::string& id)
{
    std::string publicArea;
    if (!endorsementKey(publicArea)) return false;
    // EVP_MAX_MD_SIZE fits any digest. SHA-256 fills 32 bytes, and base32 turns these into 52
    // characters (256 bits divided by 5 is 51.2, rounded up).
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(publicArea.data(), publicArea.size(), digest, &length, EVP_sha256(),
                   nullptr) != 1) {
        return false;
    }
    id = base32LowerNoPadding(std::string(reinterpret_cast<const char*>(digest), length));
    return true;
}

bool Tpm_Keys::importIdentityKey(const std::string& blob)
{
    Sealed_Key key;
    if (!unmarshalSealedKey(blob, key)) {
        logMessage(LOG_ERR, "TPM: the key from the provisioning service is malformed");
        return false;
    }
    const TSS2_RC rc = device_.run([&key](ESYS_CONTEXT* context) {
        // Both persistent handles are only closed in the context on return, never evicted.
        Esys_Handle endorsement(context, Esys_Handle::Kind::PERSISTENT);
        Esys_Handle storageRoot(context, Esys_Handle::Kind::PERSISTENT);
        TSS2_RC result = openPersistent(context, kEndorsementKeyHandle, endorsement);
        if (result == TSS2_RC_SUCCESS) {
            result = openPersistent(context, kStorageRootKeyHandle, storageRoot);
        }
        // Declared outside the conditions so that it is wiped on every path below.
        TPM2B_DIGEST wrapKey{};
        if (result == TSS2_RC_SUCCESS) {
            result = activateCredential(context, storageRoot.get(), endorsement.get(), key,
                                        wrapKey);
        }
        if (result == TSS2_RC_SUCCESS) {
            result = importAndPersist(context, storageRoot.get(), key, wrapKey);
        }
        OPENSSL_cleanse(&wrapKey, sizeof wrapKey);
        return result;
    });
    // The sealed parts are wiped after run returns, whatever the outcome.
    OPENSSL_cleanse(&key, sizeof key);
    if (rc != TSS2_RC_SUCCESS) {
        logMessage(LOG_ERR, "TPM: cannot import the key from the provisioning service: %s",
                   tpmErrorText(rc).c_str());
        return false;
    }
    return true;
}

bool Tpm_Keys::sign(const std::string& data, std::string& mac)
{
    // Fails with the TPM's error when no identity key is stored yet, for example before the first
    // import.
    const TSS2_RC rc = device_.run([&data, &mac](ESYS_CONTEXT* context) {
        Esys_Handle key(context, Esys_Handle::Kind::PERSISTENT);
        const TSS2_RC result = openPersistent(context, kIdentityKeyHandle, key);
        return result == TSS2_RC_SUCCESS ? hmacSequence(context, key.get(), data, mac) : result;
    });
    if (rc != TSS2_RC_SUCCESS) {
        logMessage(LOG_ERR, "TPM: cannot sign with the identity key: %s",
                   tpmErrorText(rc).c_str());
        return false;
    }
    return true;
}

std::string base32LowerNoPadding(const std::string& bytes)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string out;
    // buffer keeps the bits not yet emitted at its low end and bits counts them. Higher bits left
    // in buffer shift out harmlessly, because the shift is unsigned and only five low bits are
    // read each time.
    unsigned int buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(buffer >> (bits - 5)) & 0x1F];
            bits -= 5;
        }
    }
    // A final partial group is padded with zero bits on the right. For example, the byte 0xff
    // emits index 31 ('7') and leaves 3 bits; (255 << 2) & 0x1F = 28 gives '4', so the result is
    // "74".
    if (bits > 0) {
        out += kAlphabet[(buffer << (5 - bits)) & 0x1F];
    }
    return out;
}
