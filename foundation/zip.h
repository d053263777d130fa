#pragma once
// Writes a zip archive holding one file, stored under the entry name "log.txt"
// whatever the source is called (the log and histogram uploads).

#include <string>

#include <minizip/zip.h>

#include "foundation/archive_iface.h"

class zip : public Deflate_Iface {
public:
    static constexpr const char* kEntryName = "log.txt";

    zip() = default;
    // Closes an archive that a failed zipFile left open.
    ~zip() override;
    zip(const zip&) = delete;
    zip& operator=(const zip&) = delete;

    // Replaces archive with a zip of source; 0, -1, or the negative minizip status.
    int zipFile(std::string source, std::string archive) override;

private:
    int closeArchive();

    int chunkSize_ = 2048;
    ::zipFile archive_ = nullptr;
};
