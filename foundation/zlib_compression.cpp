/*
 * Compresses or inflates a whole in-memory string in place through zlib. Each call sets up its own
 * z_stream, and runRounds drains the output in kRoundSize-byte rounds into a fresh string. data is
 * swapped with that string only when the stream reaches Z_STREAM_END, so on any failure data is
 * unchanged and the zlib status is returned.
 */
#include "foundation/zlib_compression.h"

#include <zlib.h>

#include "foundation/logger.h"

namespace {

// Appends what the stream produced into a fresh output round of kRoundSize bytes.
template <typename Step>
int runRounds(z_stream& stream, std::string& result, Step step)
{
    // The round buffer lives on the stack, 16384 bytes.
    unsigned char round[Zlib_Compression::kRoundSize];
    int status = Z_OK;
    do {
        stream.next_out = round;
        stream.avail_out = sizeof(round);
        status = step();
        // Output is appended after every step, including the last and any failing one. On failure
        // the partial result is simply dropped.
        result.append(reinterpret_cast<const char*>(round), sizeof(round) - stream.avail_out);
    } while (status == Z_OK);
    return status;
}

} // namespace

int Zlib_Compression::compress(std::string& data)
{
    z_stream stream{};
    int status = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    if (status != Z_OK) {
        logTrace("  zlib deflateInit failure. ( %d)\n", status);
        return status;
    }
    stream.next_in = reinterpret_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::string result;
    // All input is supplied at once, so every step asks Z_FINISH, and deflate keeps returning Z_OK
    // until the output fits.
    status = runRounds(stream, result, [&stream] { return deflate(&stream, Z_FINISH); });
    // The stream state is freed on both success and failure, before the status is tested.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        logTrace("  zlib compress failure. (%d)\n", status);
        return status;
    }
    data.swap(result);
    return 0;
}

int Zlib_Compression::decompress(std::string& data)
{
    z_stream stream{};
    int status = inflateInit(&stream);
    if (status != Z_OK) {
        logTrace("  zlib inflateInit failure. ( %d)\n", status);
        return status;
    }
    stream.next_in = reinterpret_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::string result;
    // A stream that ends early gives Z_BUF_ERROR (no progress possible): a failure, not a loop.
    status = runRounds(stream, result, [&stream] { return inflate(&stream, Z_NO_FLUSH); });
    // The stream state is freed on every outcome, before the status is tested.
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        logTrace("  zlib decompress failure. (%d)\n", status);
        return status;
    }
    // The swap hands the decompressed bytes to the caller without a copy.
    data.swap(result);
    return 0;
}
