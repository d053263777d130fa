#include "foundation/zip.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "foundation/logger.h"

namespace {

// Entry information: no attributes, dated now (local time, as zip tools expect).
zip_fileinfo entryInfo()
{
    zip_fileinfo info{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return info;
}

// Creates the archive file afresh, readable by the service only, before
// minizip opens it: minizip's fopen would give 0666 under the daemon's umask 0,
// and an archive of the machine's logs or counts waits in /tmp for its upload,
// where other local users must neither change nor read it. An old file or a
// link at that name is removed, never written through.
bool createArchiveFile(const std::string& archive)
{
    if (unlink(archive.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    const int descriptor = open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    close(descriptor);
    return true;
}

} // namespace

zip::~zip()
{
    closeArchive();
}

int zip::closeArchive()
{
    if (archive_ == nullptr) {
        return ZIP_OK;
    }
    const int status = zipClose(archive_, nullptr);
    archive_ = nullptr;
    return status;
}

int zip::zipFile(std::string source, std::string archive)
{
    closeArchive();
    if (createArchiveFile(archive)) {
        archive_ = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    }
    if (archive_ == nullptr) {
        logMessage(LOG_ERR, "Failed <%d> to create zip file <%s> at <%s>", -1, archive.c_str(), source.c_str());
        return -1;
    }
    std::ifstream input(source, std::ios::binary);
    if (!input.is_open()) {
        logMessage(LOG_ERR, "Failed to open compression payload file: %s", source.c_str());
        closeArchive();
        return -1;
    }
    logMessage(LOG_INFO, "Opened file for compression: %s", source.c_str());
    input.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(input.tellg());
    input.seekg(0, std::ios::beg);

    const zip_fileinfo info = entryInfo();
    int status = zipOpenNewFileInZip64(archive_, kEntryName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_DEFAULT_COMPRESSION, size >= 0xffffffffLL ? 1 : 0);
    long long total = 0;
    std::vector<char> chunk(static_cast<size_t>(chunkSize_));
    while (status == ZIP_OK && input.good()) {
        input.read(chunk.data(), chunkSize_);
        const std::streamsize count = input.gcount();
        if (count <= 0) {
            break;
        }
        total += count;
        status = zipWriteInFileInZip(archive_, chunk.data(), static_cast<unsigned>(count));
    }
    if (status < 0) {
        logMessage(LOG_ERR, "minizip returned error status <%d>", status);
        return status;
    }
    if (total != size) {
        logMessage(LOG_ERR, "Passed <%lld> bytes, but total file size is <%lld>", total, size);
        return -1;
    }
    logMessage(LOG_DEBUG, "Ran deflate on <%lld> out of total <%lld>", total, size);
    input.close();
    // Closing writes the entry's sizes and the central directory: a failure here
    // (a full disk) leaves no usable archive.
    status = zipCloseFileInZip(archive_);
    const int closeStatus = closeArchive();
    if (status == ZIP_OK) {
        status = closeStatus;
    }
    if (status != ZIP_OK) {
        logMessage(LOG_ERR, "minizip returned error status <%d>", status);
        return status;
    }
    return 0;
}
