#pragma once
// Appends text to a file through a file writer (not owned); the log upload
// collects its parsed log lines with it.

#include "foundation/archive_iface.h"
#include "foundation/fs_iface.h"

class Archiver : public Archive_Iface {
public:
    explicit Archiver(FS_Writer_Iface* writer) : writer_(writer) {}

    int archive(std::string name, std::string text) override
    {
        return writer_->append(std::move(name), std::move(text));
    }

private:
    FS_Writer_Iface* writer_;
};
