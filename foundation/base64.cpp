/*
 * Converts between bytes and standard Base64 text through OpenSSL's block encoder and decoder,
 * feeding them fixed-size slices of the input. Decoding is checked first by paddingOf, which
 * rejects malformed text before any bytes are produced, and afterwards the padding count is used
 * to trim the decoder's output.
 */
#include "foundation/base64.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <openssl/evp.h>

namespace {

// Whole groups per call keep OpenSSL's int lengths small whatever the input size.
constexpr std::size_t kEncodeChunk = 3 * 16384;
// A multiple of four, so every slice but the last holds whole groups and only the last can carry
// "=" padding.
constexpr std::size_t kDecodeChunk = 4 * 16384;

bool inAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The number of padding characters, or -1 when the text is not well formed.
int paddingOf(const std::string& text)
{
    if (text.size() % 4 != 0) {
        return -1;
    }
    std::size_t padding = 0;
    // At most two "=" are counted; a third from the end is then judged by inAlphabet and fails, so
    // "====" gives -1.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const auto body_end = text.end() - static_cast<std::ptrdiff_t>(padding);
    if (!std::all_of(text.begin(), body_end, inAlphabet)) {
        return -1;
    }
    return static_cast<int>(padding);
}

} // namespace

std::string base64Encode(const std::string& bytes)
{
    std::string text;
    // Four characters per started group of three: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte; written excludes it.
    std::vector<unsigned char> buffer(kEncodeChunk / 3 * 4 + 1);
    // Empty input skips the loop and returns an empty text.
    for (std::size_t offset = 0; offset < bytes.size(); offset += kEncodeChunk) {
        const std::size_t length = std::min(kEncodeChunk, bytes.size() - offset);
        const int written = EVP_EncodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                                            static_cast<int>(length));
        text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
    }
    return text;
}

bool base64Decode(const std::string& text, std::string& bytes)
{
    const int padding = paddingOf(text);
    if (padding < 0) {
        return false;
    }
    std::string decoded;
    decoded.reserve(text.size() / 4 * 3);
    std::vector<unsigned char> buffer(kDecodeChunk / 4 * 3);
    for (std::size_t offset = 0; offset < text.size(); offset += kDecodeChunk) {
        const std::size_t length = std::min(kDecodeChunk, text.size() - offset);
        const int written = EVP_DecodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(text.data() + offset),
                                            static_cast<int>(length));
        if (written < 0) {
            return false;
        }
        decoded.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    decoded.resize(decoded.size() - static_cast<std::size_t>(padding));
    bytes = std::move(decoded);
    return true;
}
