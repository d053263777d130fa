#pragma once
// The checks of a firmware job: the package's ECDSA/SHA-256 signature against
// the signing certificate, and each unpacked file's SHA-256. Files are read in
// chunks, never whole. Each check returns 0, or -1 after reporting why.

#include <string>
#include <vector>

#include "commands/fota_environment.h"

// Bytes that a Base64 text decodes to (three quarters of its length, less its
// padding); -1 when the length is not a positive multiple of 4.
int base64DecodedLength(const std::string& text);
// Decodes one line of standard Base64 into out; returns base64DecodedLength,
// or -1 for malformed text or text that decodes to nothing. outLength is the
// number of bytes in out.
int base64Decode(const std::string& text, std::vector<unsigned char>& out, int& outLength);

// Checks the stage's package against the Base64 signature with the EC key of
// the stage's certificate (PEM or DER). On failure the package is removed.
int verifyPackageSignature(const std::string& packageName, const std::string& certName, const std::string& signature,
                           const Fota_Step_Context& context, const std::string& jobId);

// Compares the SHA-256 of the stage's file, as lowercase hex, with expectedHex (case counts).
int verifyFileChecksum(const std::string& fileName, const std::string& expectedHex, const Fota_Step_Context& context);
