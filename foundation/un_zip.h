#pragma once
// Reads a zip archive: lists its file entries, then opens and reads them one
// at a time. One archive is open at a time; the destructor closes it.

#include <string>
#include <vector>

#include <minizip/unzip.h>

#include "foundation/archive_iface.h"

class un_zip : public Inflate_Iface {
public:
    static constexpr unsigned kNameBufferSize = 4096;

    un_zip() = default;
    ~un_zip() override;
    un_zip(const un_zip&) = delete;
    un_zip& operator=(const un_zip&) = delete;

    int open(std::string archive, std::vector<std::string>& fileNames) override;
    long long openEntry(std::string name) override;
    // At the end of the entry (0) its CRC is checked: a mismatch gives UNZ_CRCERROR.
    int read(std::string name, char* buffer, unsigned size) override;

private:
    bool listEntries(unsigned long long count);
    int closeEntry();
    void closeArchive();

    unzFile archive_ = nullptr;
    bool entryOpen_ = false;
    std::vector<std::string> fileNames_;
    std::vector<std::string> directoryNames_;
};
