#pragma once
// The file-compression adapter of the log and histogram uploads: forwards to a
// zip (not owned).

#include "foundation/archive_iface.h"

class Deflate_File : public Compress_File_Iface {
public:
    explicit Deflate_File(Deflate_Iface* deflater) : deflater_(deflater) {}

    int compressFile(std::string source, std::string archive) override
    {
        return deflater_->zipFile(std::move(source), std::move(archive));
    }

private:
    Deflate_Iface* deflater_;
};
