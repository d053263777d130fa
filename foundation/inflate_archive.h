#pragma once
// Unpacks every file entry of a zip archive into one directory: each file lands
// under its base name (the part after its last "/" or "\").

#include <string>
#include <vector>

#include "foundation/archive_iface.h"
#include "foundation/fs_iface.h"

class Inflate_Archive : public Uncompress_Iface {
public:
    // Entries are copied through buffers of this size, never held whole.
    static constexpr unsigned kChunkSize = 16384;

    // writer's directory is the destination; neither pointer is owned.
    Inflate_Archive(FS_Writer_Iface* writer, Inflate_Iface* reader);

    int open(std::string archive, std::vector<std::string>& fileNames) override;
    // The number of files written whole. An entry of 0 bytes, one that cannot be
    // opened or read, one whose data are corrupt, and one whose base name an
    // earlier entry already took are not counted.
    int extractAll() override;

private:
    bool extractEntry(const std::string& name, const std::string& destination, const std::string& part,
                      long long size);
    bool copyEntry(const std::string& name, const std::string& destination, long long size);

    FS_Writer_Iface* writer_;
    Inflate_Iface* reader_;
    int fileCount_ = 0;
    std::vector<std::string> fileNames_;
};
