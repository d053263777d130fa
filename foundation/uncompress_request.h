#pragma once
// One unzip job: opens the archive with an uncompressor and unpacks it when it
// holds files. Comparing filesWritten with filesInArchive tells an incomplete unpack.

#include <string>
#include <vector>

#include "foundation/archive_iface.h"

class Uncompress_Request {
public:
    // uncompressor is not owned.
    Uncompress_Request(const std::string& archive, Uncompress_Iface* uncompressor)
        : archivePath_(archive), uncompressor_(uncompressor)
    {
    }

    void execute()
    {
        filesInArchive_ = uncompressor_->open(archivePath_, fileNames_);
        if (filesInArchive_ >= 1) {
            filesWritten_ = uncompressor_->extractAll();
        }
    }

    // File entries in the archive, or -1 when it could not be opened.
    int filesInArchive() const { return filesInArchive_; }
    int filesWritten() const { return filesWritten_; }
    std::vector<std::string> fileNames() const { return fileNames_; }

private:
    int filesInArchive_ = 0;
    int filesWritten_ = 0;
    std::string archivePath_;
    Uncompress_Iface* uncompressor_;
    std::vector<std::string> fileNames_;
};
