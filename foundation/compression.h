#pragma once
// The compression adapter the report pipeline holds: forwards to the two faces
// of a Zlib_Compression (neither is owned).

#include "foundation/compression_iface.h"

class Compression : public Compression_Iface {
public:
    Compression(Compress_Iface* compressor, Decompress_Iface* decompressor)
        : compressor_(compressor), decompressor_(decompressor)
    {
    }

    int compress(std::string& data) override { return compressor_->compress(data); }
    int decompress(std::string& data) override { return decompressor_->decompress(data); }

private:
    Compress_Iface* compressor_;
    Decompress_Iface* decompressor_;
};
