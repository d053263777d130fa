/*
 * Checks a staged package's signature and each unpacked file's SHA-256. The signature path runs
 * signingKey, which turns the certificate file into an EC public key. It then streams the package
 * through an ECDSA-over-SHA-256 verify and checks the result against the base64-decoded signature.
 * verifyFileChecksum streams one file into a plain SHA-256 and compares it as lowercase hex. All
 * files are read through the stage's openToRead in 64 KiB chunks, and every step is logged and
 * reported as in progress, leaving the caller to act on the 0 or -1 returned.
 */
#include "commands/fota_verify.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <syslog.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "foundation/base64.h"
#include "foundation/logger.h"
#include "foundation/status_codes.h"

namespace {

constexpr size_t kChunkSize = 65536;

struct File_Closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File_Handle = std::unique_ptr<FILE, File_Closer>;
using X509_Handle = std::unique_ptr<X509, decltype(&X509_free)>;
using Key_Handle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Digest_Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Feeds the stage's file to consume chunk by chunk; false when it cannot be
// opened or read, or when consume refuses a chunk.
bool forEachChunk(const Fota_Stage& stage, const std::string& name,
                  const std::function<bool(const unsigned char*, size_t)>& consume)
{
    const File_Descriptor file(stage.openToRead(name));
    if (file.get() < 0) {
        return false;
    }
    std::vector<unsigned char> chunk(kChunkSize);
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        // A read cut short by a signal is retried rather than taken as a failure.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 is the end of the file and yields true; an empty file gets here without
        // consume ever being called. A negative count is a read error.
        if (count <= 0) {
            return count == 0;
        }
        if (!consume(chunk.data(), static_cast<size_t>(count))) {
            return false;
        }
    }
}

// The stage's file as a stream of its own, or null.
File_Handle openStream(const Fota_Stage& stage, const std::string& name)
{
    File_Descriptor file(stage.openToRead(name));
    if (file.get() < 0) {
        return File_Handle();
    }
    // On success the stream owns the descriptor and fclose will close it, so the File_Descriptor
    // lets go of it; on failure the File_Descriptor still closes it.
    File_Handle stream(::fdopen(file.get(), "rb"));
    if (stream) {
        file.release();
    }
    return stream;
}

// The certificate as PEM, else as DER; reports which (or that it is neither).
X509_Handle readCertificate(FILE* file, const Fota_Step_Context& context)
{
    X509_Handle certificate(PEM_read_X509(file, nullptr, nullptr, nullptr), &X509_free);
    if (certificate) {
        logMessage(LOG_DEBUG, "fota: Verify signature, cert file PEM formatted");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PEM);
        return certificate;
    }
    // The PEM attempt has consumed the stream, so DER is read again from the start.
    std::rewind(file);
    certificate.reset(d2i_X509_fp(file, nullptr));
    if (certificate) {
        logMessage(LOG_DEBUG, "fota: Verify signature, cert file DER formatted");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_DER);
        return certificate;
    }
    logMessage(LOG_ERR, "fota: Verify signature, cert file invalid");
    // Reported as in progress even here; it is the null returned that makes signingKey stop.
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_INVALID);
    return certificate;
}

// The certificate's public key when it is an EC key; reports each step.
Key_Handle signingKey(const std::string& certName, const Fota_Step_Context& context)
{
    Key_Handle none(nullptr, &EVP_PKEY_free);
    const std::string certPath = context.stagePath(certName);
    File_Handle file = openStream(context.stage(), certName);
    if (!file) {
        logMessage(LOG_ERR, "fota: Verify signature, failed to open cert file <%s>", certPath.c_str());
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_FAIL_OPEN, "<" + certPath + ">");
        return none;
    }
    logMessage(LOG_DEBUG, "fota: Verify signature, opened cert file <%s>", certPath.c_str());
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_OPEN, "<" + certPath + ">");
    const X509_Handle certificate = readCertificate(file.get(), context);
    // The certificate file is closed as soon as the certificate is parsed.
    file.reset();
    if (!certificate) {
        return none;
    }
    // X509_get_pubkey hands out its own reference to the key, which Key_Handle frees.
    Key_Handle key(X509_get_pubkey(certificate.get()), &EVP_PKEY_free);
    if (!key) {
        logMessage(LOG_ERR, "fota: Verify signature, failed to get pub key.");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PUB_FAILED);
        return none;
    }
    logMessage(LOG_DEBUG, "fota: Verify signature, get pub key, ok.");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PUB);
    // Only EC keys pass; an RSA certificate, for one, stops here after the not-ECDSA report.
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC) {
        logMessage(LOG_ERR, "fota: Verify signature, Error ERR_KEY_INVALID: Not an ECDSA key.");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_NOT_ECDSA);
        return none;
    }
    logMessage(LOG_DEBUG, "fota: Verify signature, key is ECDSA");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_ECDSA);
    return key;
}

// Returns 0 when the package verifies, else -1 after reporting the step that failed. The package
// is hashed before the signature is decoded, so a bad signature text is found only after the whole
// package has been read.
int checkSignature(const std::string& packageName, const std::string& certName, const std::string& signature,
                   const Fota_Step_Context& context)
{
    const Key_Handle key = signingKey(certName, context);
    if (!key) {
        return -1;
    }
    Digest_Context digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!digest || EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        logMessage(LOG_ERR, "fota: Verify signature, Error EVP_DigestVerifyInit");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FUNCTION_INIT_FAIL);
        return -1;
    }
    // Hashed in chunks, so the package never has to fit in memory. A package that cannot be opened
    // or read ends in the same update failure as a refused chunk.
    const bool fed = forEachChunk(context.stage(), packageName, [&digest](const unsigned char* data, size_t length) {
        return EVP_DigestVerifyUpdate(digest.get(), data, length) == 1;
    });
    if (!fed) {
        logMessage(LOG_ERR, "fota: Verify signature, Error EVP_DigestVerifyUpdate");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FUNCTION_UPDATE_FAIL);
        return -1;
    }
    std::vector<unsigned char> decoded;
    int decodedLength = 0;
    const int length = base64Decode(signature, decoded, decodedLength);
    if (length < 0) {
        logMessage(LOG_ERR, "fota: Verify signature, failed to convert base64 signature");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_BASE64_DECODE_FAILED);
        return -1;
    }
    logMessage(LOG_DEBUG, "fota: Verify signature, base64 decoded. Signature length: <%d>", length);
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_BASE64_DECODED,
                   "Signature length: <" + std::to_string(length) + ">");
    // EVP_DigestVerifyFinal gives 1 for a matching signature, 0 for a mismatch and a negative
    // value on error; the two failures are reported apart.
    const int verdict = EVP_DigestVerifyFinal(digest.get(), decoded.data(), static_cast<size_t>(decodedLength));
    if (verdict < 0) {
        logMessage(LOG_ERR, "fota: Verify signature, Error EVP_DigestVerifyFinal failed");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FUNCTION_FAIL);
        return -1;
    }
    if (verdict != 1) {
        logMessage(LOG_ERR, "fota: Verify signature, Error EVP_DigestVerifyFinal: Signature could not be verified");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FAIL);
        return -1;
    }
    logMessage(LOG_DEBUG, "fota: Signature verrified Ok.");
    return 0;
}

std::string lowercaseHex(const unsigned char* bytes, unsigned int length)
{
    std::string hex;
    // Holds two hex digits and the terminating NUL. Each byte gives two lowercase digits (10 gives
    // "0a"), so SHA-256's 32 bytes give 64 characters.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        hex += pair;
    }
    return hex;
}

} // namespace

int base64DecodedLength(const std::string& text)
{
    // Base64 text comes in groups of four characters, each standing for three bytes, so an empty
    // text or a length that is not a multiple of four is refused.
    if (text.empty() || text.size() % 4 != 0) {
        return -1;
    }
    int length = static_cast<int>(text.size() / 4 * 3);
    // Each '=' of padding takes off one byte. Example: 8 characters give 6 bytes, 5 with one
    // trailing '=' and 4 with "==". The size is at least 4 here, so the compare stays in range.
    if (text.compare(text.size() - 2, 2, "==") == 0) {
        length -= 2;
    } else if (text.back() == '=') {
        length -= 1;
    }
    return length;
}

int base64Decode(const std::string& text, std::vector<unsigned char>& out, int& outLength)
{
    // Cleared first, so every failure leaves out empty and outLength 0.
    out.clear();
    outLength = 0;
    const int length = base64DecodedLength(text);
    std::string bytes;
    // The qualified two-argument call reaches the other decoder, not this function. Its result
    // must have exactly the length worked out from the padding, so text that it decodes to any
    // other length still fails here.
    if (length <= 0 || !::base64Decode(text, bytes) || bytes.size() != static_cast<size_t>(length)) {
        return -1;
    }
    out.assign(bytes.begin(), bytes.end());
    outLength = static_cast<int>(out.size());
    return length;
}

int verifyPackageSignature(const std::string& packageName, const std::string& certName, const std::string& signature,
                           const Fota_Step_Context& context, const std::string&)
{
    logMessage(LOG_INFO, "fota: Verify signature operation");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIGNATURE);
    const int result = checkSignature(packageName, certName, signature, context);
    ERR_clear_error(); // leave no OpenSSL error behind on the job's thread
    if (result != 0) {
        // A package whose signature failed is taken out of the stage, so it is no longer there to
        // unpack; the removal's own result is not checked.
        context.stage().remove(packageName);
    }
    return result;
}

int verifyFileChecksum(const std::string& fileName, const std::string& expectedHex, const Fota_Step_Context& context)
{
    const std::string path = context.stagePath(fileName);
    logMessage(LOG_DEBUG, "fota: Hash verify <%s>", path.c_str());
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_VERIFY_FILE_HASH, "<" + path + ">");
    Digest_Context digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The && chain stops at the first failure, so a missing context, a failed init and an
    // unreadable file all end in the same not-found report below.
    const bool hashed = digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1 &&
                        forEachChunk(context.stage(), fileName, [&digest](const unsigned char* data, size_t length) {
                            return EVP_DigestUpdate(digest.get(), data, length) == 1;
                        });
    // EVP_MAX_MD_SIZE fits any digest; SHA-256 fills 32 bytes of it and sets length to 32.
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!hashed || EVP_DigestFinal_ex(digest.get(), bytes, &length) != 1) {
        logMessage(LOG_ERR, "fota: Hash verify- Error file failed to open or file not found.");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_VERIFY_HASH_FILE_NOT_FOUND);
        return -1;
    }
    const std::string hex = lowercaseHex(bytes, length);
    logMessage(LOG_DEBUG, "fota: Hash verify- sha256 bytes:<%s>", hex.c_str());
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_VERIFY_HASH_SHA256_BYTES, "<" + hex + ">");
    // The same digest rendered a second time, through a stream, as the report has always shown it.
    std::ostringstream stream;
    for (unsigned int i = 0; i < length; ++i) {
        stream << std::hex << std::setfill('0') << std::setw(2) << static_cast<int>(bytes[i]);
    }
    const std::string streamed = stream.str();
    logMessage(LOG_DEBUG, "fota: Hash verify- sha256 hex:<%s>", streamed.c_str());
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_VERIFY_HASH_HEX_BYTES, "<" + streamed + ">");
    // This is an exact string compare, so expectedHex must be the 64 lowercase hex digits; the
    // same digest in uppercase does not match.
    if (streamed != expectedHex) {
        logMessage(LOG_ERR, "fota: Inner hash verify failed for <%s>, calculated <%s>, given <%s>", path.c_str(),
                   streamed.c_str(), expectedHex.c_str());
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_VERIFY_HASH_FAILED,
                       "For <" + path + ">, calculated <" + streamed + ">, given <" + expectedHex + ">");
        return -1;
    }
    logMessage(LOG_DEBUG, "fota: Hash verify success.");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_VERIFY_HASH_SUCCESS);
    return 0;
}
