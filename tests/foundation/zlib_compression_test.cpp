/*
 * Tests Zlib_Compression both directly and through Compression. compress must produce a
 * zlib-wrapped stream that zlib's own uncompress reads back, and decompress must restore payloads
 * that are empty, small, large and repetitive, or incompressible. A failed decompress must return
 * zlib's status, keep its input unchanged and write one trace line.
 */
#include <gtest/gtest.h>

#include <random>

#include <zlib.h>

#include "foundation/compression.h"
#include "foundation/zlib_compression.h"
#include "tests/support/log_capture.h"

namespace {

std::string randomBytes(size_t size)
{
    // A fixed seed gives the same incompressible bytes on every run.
    std::mt19937 generator(11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(generator));
    }
    return bytes;
}

// Inflates with zlib's own one-shot call, independent of the code under test.
std::string inflateWithZlib(const std::string& stream, size_t size)
{
    // The buffer must be at least as large as the output, or uncompress fails with Z_BUF_ERROR;
    // length comes back as the bytes written, and resize trims to it.
    std::string out(size, '\0');
    uLongf length = static_cast<uLongf>(size);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                         reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
              Z_OK);
    out.resize(length);
    return out;
}

} // namespace

TEST(ZlibCompression, RoundTripsPayloadsOfEverySize)
{
    struct Case {
        const char* name;
        std::string payload;
    };
    const Case cases[] = {
        {"empty", ""},
        {"report", R"({"data":{"Telemetry":{"BoardID":"AB12"}},"events":[1,2,3]})"},
        {"repetitive, several input rounds", std::string(1 << 20, 'x')},
        {"incompressible, several output rounds", randomBytes(100000)},
    };
    Zlib_Compression zlib;
    // One object serves as both the compressor and the decompressor.
    Compression compression(&zlib, &zlib);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = c.payload;
        ASSERT_EQ(compression.compress(data), 0);
        ASSERT_GE(data.size(), 2u);
        // 0x78 is the zlib CMF byte for deflate with a 32 KiB window.
        EXPECT_EQ(static_cast<unsigned char>(data[0]), 0x78);  // zlib header, not raw deflate
        // One spare byte of room, so an exact fit is never required.
        EXPECT_TRUE(inflateWithZlib(data, c.payload.size() + 1) == c.payload);
        ASSERT_EQ(compression.decompress(data), 0);
        EXPECT_TRUE(data == c.payload);
    }
}

TEST(ZlibCompression, DecompressFailureLeavesTheDataUnchanged)
{
    Zlib_Compression zlib;
    std::string whole = randomBytes(50000);
    ASSERT_EQ(zlib.compress(whole), 0);

    struct Case {
        const char* name;
        std::string data;
        int status;
    };
    // Text that is not a zlib stream fails with Z_DATA_ERROR. A stream cut in half, or an empty
    // one, ends early and gives Z_BUF_ERROR.
    const Case cases[] = {
        {"not a zlib stream", "plain text", Z_DATA_ERROR},
        {"cut short", whole.substr(0, whole.size() / 2), Z_BUF_ERROR},
        {"empty", "", Z_BUF_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log_Capture log;
        std::string data = c.data;
        EXPECT_EQ(zlib.decompress(data), c.status);
        // The input is compared whole: a failure must not leave partial output in it.
        EXPECT_TRUE(data == c.data);
        EXPECT_EQ(log.traces(), std::vector<std::string>{"  zlib decompress failure. (" + std::to_string(c.status) + ")\n"});
    }
}
