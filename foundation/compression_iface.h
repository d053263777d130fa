#pragma once
// zlib compression of a payload held in memory: the worker's two faces and the
// adapter that report compression holds. Results are 0 or the zlib error code.

#include <string>

class Compress_Iface {
public:
    virtual ~Compress_Iface() = default;
    // Replaces data with its zlib stream; on failure data is left unchanged.
    virtual int compress(std::string& data) = 0;
};

class Decompress_Iface {
public:
    virtual ~Decompress_Iface() = default;
    // Replaces a zlib stream with the data it holds; on failure data is left unchanged.
    virtual int decompress(std::string& data) = 0;
};

class Compression_Iface {
public:
    virtual ~Compression_Iface() = default;
    virtual int compress(std::string& data) = 0;
    virtual int decompress(std::string& data) = 0;
};
