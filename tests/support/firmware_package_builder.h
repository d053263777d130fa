#pragma once
// Firmware packages as the cloud sends them, made for real in the test: a zip
// archive (minizip), signed with an EC P-256 key (ECDSA over SHA-256, DER,
// Base64 on one line), each file's SHA-256, and the job document that names
// them. Keys and certificates come from the openssl command line, once per
// test program.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Keys and certificates of the test program, as file contents.
struct Firmware_Keys {
    std::string ecKeyPem;   // the signing key
    std::string ecCertPem;  // its self-signed certificate, PEM
    std::string ecCertDer;  // the same certificate, DER
    std::string rsaCertPem; // a certificate of an RSA key
};
const Firmware_Keys& firmwareKeys();

// Base64 text (one line) of the DER ECDSA signature of data with the signing key.
std::string signFirmware(const std::string& data);
// Lowercase hex SHA-256 of data.
std::string sha256Hex(const std::string& data);

class Firmware_Package_Builder {
public:
    static constexpr const char* kPackageName = "fw-package.zip";
    static constexpr const char* kCertName = "fw-signing.crt";

    struct Entry {
        std::string name;
        std::string content;
    };

    // An archive entry plus its "files" record under member name record, with the
    // entry's base name, its SHA-256 and the image module (left out when empty).
    Firmware_Package_Builder& file(const std::string& record, const std::string& entryName,
                                   const std::string& content, const std::string& imageModule);
    // An archive entry without a record (a folder when the name ends in "/").
    Firmware_Package_Builder& entry(const std::string& entryName, const std::string& content);
    // Flips a byte of the first entry's data, so its CRC check fails on unpack.
    Firmware_Package_Builder& corruptFirstEntry();
    // Package bytes in place of the zip (signed as they are).
    Firmware_Package_Builder& rawPackage(const std::string& bytes);

    // The package bytes.
    std::string package() const;
    // The job document: names, URLs, the package size, its signature and the records.
    nlohmann::json document(const std::string& packageUrl, const std::string& certUrl) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    nlohmann::json records_ = nlohmann::json::object();
    bool corrupt_ = false;
    bool raw_ = false;
    std::string rawBytes_;
};
