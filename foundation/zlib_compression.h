#pragma once
// zlib deflate and inflate of a payload held in memory, at the default level,
// in output rounds of 16384 bytes.

#include <string>

#include "foundation/compression_iface.h"

class Zlib_Compression : public Compress_Iface, public Decompress_Iface {
public:
    static constexpr size_t kRoundSize = 16384;

    int compress(std::string& data) override;
    int decompress(std::string& data) override;
};
