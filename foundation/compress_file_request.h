#pragma once
// One zip job of the upload commands: compresses a source file into an archive
// with a compressor (not owned).

#include <string>

#include "foundation/archive_iface.h"

class Compress_File_Request {
public:
    Compress_File_Request(const std::string& source, const std::string& archive, Compress_File_Iface* compressor)
        : sourcePath_(source), archivePath_(archive), compressor_(compressor)
    {
    }

    // What the compressor returns: 0 on success, nonzero on failure.
    int execute() { return compressor_->compressFile(sourcePath_, archivePath_); }

private:
    std::string sourcePath_;
    std::string archivePath_;
    Compress_File_Iface* compressor_;
};
