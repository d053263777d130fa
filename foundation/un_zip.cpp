#include "foundation/un_zip.h"

#include <syslog.h>

#include "foundation/logger.h"

un_zip::~un_zip()
{
    closeArchive();
}

int un_zip::closeEntry()
{
    if (!entryOpen_) {
        return UNZ_OK;
    }
    entryOpen_ = false;
    return unzCloseCurrentFile(archive_);
}

void un_zip::closeArchive()
{
    closeEntry();
    fileNames_.clear();
    directoryNames_.clear();
    if (archive_ != nullptr) {
        unzClose(archive_);
        archive_ = nullptr;
    }
}

int un_zip::open(std::string archive, std::vector<std::string>& fileNames)
{
    closeArchive();
    archive_ = unzOpen64(archive.c_str());
    if (archive_ == nullptr) {
        return -1;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive_, &global) != UNZ_OK || !listEntries(global.number_entry)) {
        // A directory that cannot be read whole would hide entries from the count.
        logMessage(LOG_ERR, "Failed to read the entries of zip archive <%s>", archive.c_str());
        closeArchive();
        return -1;
    }
    fileNames = fileNames_;
    return static_cast<int>(fileNames_.size());
}

// Walks the central directory; names ending in "/" or "\" are folders.
bool un_zip::listEntries(unsigned long long count)
{
    for (unsigned long long entry = 0; entry < count; ++entry) {
        if (entry > 0 && unzGoToNextFile(archive_) != UNZ_OK) {
            return false;
        }
        unz_file_info64 info{};
        char name[kNameBufferSize];
        if (unzGetCurrentFileInfo64(archive_, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
            return false;
        }
        // minizip leaves a name that fills the buffer without its terminator.
        const std::string entryName(name, info.size_filename < sizeof(name) ? info.size_filename : sizeof(name));
        if (entryName.find('\0') != std::string::npos) {
            // Its file would be named by the part before the NUL, which would
            // slip past the check for two entries with one name.
            logMessage(LOG_ERR, "Zip entry name <%s...> holds a NUL byte", entryName.c_str());
            return false;
        }
        const char last = entryName.empty() ? '\0' : entryName.back();
        if (last == '/' || last == '\\') {
            directoryNames_.push_back(entryName);
        } else {
            fileNames_.push_back(entryName);
        }
    }
    return true;
}

long long un_zip::openEntry(std::string name)
{
    if (archive_ == nullptr) {
        return 0;
    }
    closeEntry();
    if (unzLocateFile(archive_, name.c_str(), 1) != UNZ_OK || unzOpenCurrentFile(archive_) != UNZ_OK) {
        return 0;
    }
    entryOpen_ = true;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return 0;
    }
    return static_cast<long long>(info.uncompressed_size);
}

int un_zip::read(std::string, char* buffer, unsigned size)
{
    if (!entryOpen_) {
        return UNZ_PARAMERROR;
    }
    if (size == 0) {
        return 0;
    }
    const int count = unzReadCurrentFile(archive_, buffer, size);
    if (count == 0) {
        // End of the entry: closing it checks its CRC.
        const int status = closeEntry();
        return status == UNZ_OK ? 0 : status;
    }
    return count;
}
