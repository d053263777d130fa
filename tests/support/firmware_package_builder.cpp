/*
 * Builds firmware fixtures for real. firmwareKeys makes an EC key with its certificate in PEM and
 * DER, plus an RSA certificate, once per program through the openssl tool, and signFirmware and
 * sha256Hex sign and hash bytes with libcrypto. The builder collects archive entries and their
 * "files" records. package() turns the entries into zip bytes, or returns the raw bytes instead,
 * and document() signs and sizes those bytes into the job document. Builder calls may come in any
 * order before package() or document(), which read the collected state without changing it.
 */
#include "tests/support/firmware_package_builder.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixtures.h"

namespace {

// The command's output is discarded, and any nonzero exit status, including a shell that cannot
// start, becomes an exception naming the command.
void run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

Firmware_Keys makeKeys()
{
    Temp_Dir dir;
    const std::string d = dir.path() + "/";
    // Four separate commands: a P-256 key, a self-signed certificate for it valid two days, the
    // same certificate converted to DER, then an unencrypted RSA key with its own certificate.
    run("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "ec.key");
    run("openssl req -x509 -new -key " + d + "ec.key -subj /CN=fw -days 2 -out " + d + "ec.crt");
    run("openssl x509 -in " + d + "ec.crt -outform DER -out " + d + "ec.der");
    run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "rsa.key -subj /CN=fw -days 2 -out " + d +
        "rsa.crt");
    // The files are read back while dir still exists, in the order of Firmware_Keys' members.
    return {dir.read("ec.key"), dir.read("ec.crt"), dir.read("ec.der"), dir.read("rsa.crt")};
}

// "fw/app.bin" gives "app.bin", a name without '/' comes back whole, and "fw/" gives an empty
// string.
std::string baseName(const std::string& name)
{
    const size_t separator = name.find_last_of('/');
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

} // namespace

const Firmware_Keys& firmwareKeys()
{
    // As a function-local static, the key generation runs on the first call only; if it throws,
    // the next call tries again.
    static const Firmware_Keys keys = makeKeys();
    return keys;
}

std::string signFirmware(const std::string& data)
{
    const std::string& pem = firmwareKeys().ecKeyPem;
    // The PEM text is read from memory; a key that does not parse leaves key null, which the check
    // below turns into an exception.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    // The first Final call, with no buffer, only reports the largest signature size in length.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSignUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestSignFinal(context.get(), nullptr, &length) != 1) {
        throw std::runtime_error("signing failed");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length) != 1) {
        throw std::runtime_error("signing failed");
    }
    // A DER ECDSA signature can be shorter than that size, so the string is cut to the length the
    // second call reports.
    signature.resize(length);
    // Room for the Base64 text plus the NUL that EVP_EncodeBlock writes: a 71-byte signature needs
    // 4 * 24 + 1 = 97 bytes, of which 96 are text, with no line breaks.
    std::string text(4 * ((signature.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                        reinterpret_cast<const unsigned char*>(signature.data()),
                                        static_cast<int>(signature.size()));
    text.resize(static_cast<size_t>(written));
    return text;
}

std::string sha256Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Two lowercase digits per byte, so SHA-256's 32 bytes give 64 characters; pair keeps room
        // for the NUL.
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

Firmware_Package_Builder& Firmware_Package_Builder::file(const std::string& record, const std::string& entryName,
                                                         const std::string& content, const std::string& imageModule)
{
    entries_.push_back({entryName, content});
    nlohmann::json fileRecord = {{"fileName", baseName(entryName)},
                                 {"checksum", {{"inline", {{"value", sha256Hex(content)}}}}}};
    if (!imageModule.empty()) {
        fileRecord["imageModule"] = imageModule;
    }
    // The entry is always appended, but a record name used twice keeps only the later record.
    records_[record] = fileRecord;
    return *this;
}

Firmware_Package_Builder& Firmware_Package_Builder::entry(const std::string& entryName, const std::string& content)
{
    entries_.push_back({entryName, content});
    return *this;
}

Firmware_Package_Builder& Firmware_Package_Builder::corruptFirstEntry()
{
    corrupt_ = true;
    return *this;
}

Firmware_Package_Builder& Firmware_Package_Builder::rawPackage(const std::string& bytes)
{
    raw_ = true;
    rawBytes_ = bytes;
    return *this;
}

std::string Firmware_Package_Builder::package() const
{
    // Raw bytes take precedence over every entry and over corruptFirstEntry.
    if (raw_) {
        return rawBytes_;
    }
    Temp_Dir dir;
    const std::string path = dir.file("package.zip");
    std::vector<Zip_Fixture_Entry> entries;
    for (const Entry& entry : entries_) {
        entries.push_back({entry.name, entry.content});
    }
    writeArchive(path, entries);
    // The :: on the call below selects the free function from the zip fixtures rather than this
    // member of the same name.
    if (corrupt_) {
        ::corruptFirstEntry(path);
    }
    return dir.read("package.zip");
}

nlohmann::json Firmware_Package_Builder::document(const std::string& packageUrl, const std::string& certUrl) const
{
    // The size and the signature are both taken from this one copy of the package bytes.
    const std::string bytes = package();
    return {
        {"packageName", kPackageName},
        {"certName", kCertName},
        {"files", records_},
        {"fileSource", {{"presign", packageUrl}, {"size", bytes.size()}}},
        {"signature", {{"presign", {{"signature", signFirmware(bytes)}}}}},
        {"certSource", {{"presign", certUrl}}},
    };
}
