#include "foundation/inflate_archive.h"

#include <algorithm>
#include <set>
#include <syslog.h>

#include "foundation/logger.h"

namespace {

std::string baseName(const std::string& name)
{
    const size_t separator = name.find_last_of("/\\");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

// A name beside destination that no entry of the archive has, for the entry
// while it is being written.
std::string partName(const std::string& destination, const std::set<std::string>& entryNames)
{
    std::string part = "." + destination + ".part";
    while (entryNames.count(part) != 0) {
        part += "~";
    }
    return part;
}

} // namespace

Inflate_Archive::Inflate_Archive(FS_Writer_Iface* writer, Inflate_Iface* reader) : writer_(writer), reader_(reader) {}

int Inflate_Archive::open(std::string archive, std::vector<std::string>& fileNames)
{
    fileCount_ = reader_->open(std::move(archive), fileNames);
    fileNames_ = fileCount_ > 0 ? fileNames : std::vector<std::string>();
    return fileCount_;
}

int Inflate_Archive::extractAll()
{
    if (fileCount_ < 1) {
        return 0;
    }
    int written = 0;
    std::set<std::string> entryNames;
    for (const std::string& name : fileNames_) {
        entryNames.insert(baseName(name));
    }
    std::set<std::string> destinations;
    for (const std::string& name : fileNames_) {
        const long long size = reader_->openEntry(name);
        logTrace("file: %s : %lldbytes.\n", name.c_str(), size);
        const std::string destination = baseName(name);
        // Two entries with one base name would overwrite each other: the later one is refused.
        if (!destinations.insert(destination).second) {
            logMessage(LOG_ERR, "Zip entry <%s> has the name of an earlier entry, not written", name.c_str());
            continue;
        }
        if (size == 0) {
            continue;
        }
        if (destination == "." || destination == "..") {
            logMessage(LOG_ERR, "Zip entry <%s> has no file name, not written", name.c_str());
            continue;
        }
        if (extractEntry(name, destination, partName(destination, entryNames), size)) {
            ++written;
        }
    }
    return written;
}

// Copies the open entry chunk by chunk into a part file and reads its end,
// which checks the entry's CRC. Only a whole entry takes the place of an older
// file of its name; a failed one leaves neither a partial file nor a loss.
bool Inflate_Archive::extractEntry(const std::string& name, const std::string& destination, const std::string& part,
                                   long long size)
{
    if (!copyEntry(name, part, size)) {
        writer_->remove(part);
        return false;
    }
    if (writer_->rename(part, destination) != 0) {
        logMessage(LOG_ERR, "Zip entry <%s> could not be written to <%s>", name.c_str(), destination.c_str());
        writer_->remove(part);
        return false;
    }
    return true;
}

bool Inflate_Archive::copyEntry(const std::string& name, const std::string& destination, long long size)
{
    std::string chunk(kChunkSize, '\0');
    long long done = 0;
    while (done < size) {
        const unsigned wanted = static_cast<unsigned>(std::min<long long>(kChunkSize, size - done));
        const int count = reader_->read(name, &chunk[0], wanted);
        if (count <= 0) {
            logMessage(LOG_ERR, "Zip entry <%s> read failed <%d> after <%lld> of <%lld> bytes", name.c_str(), count,
                       done, size);
            return false;
        }
        const std::string part = chunk.substr(0, static_cast<size_t>(count));
        const int status = done == 0 ? writer_->write(destination, part) : writer_->append(destination, part);
        if (status != 0) {
            logMessage(LOG_ERR, "Zip entry <%s> could not be written to <%s>", name.c_str(), destination.c_str());
            return false;
        }
        done += count;
    }
    const int end = reader_->read(name, &chunk[0], kChunkSize);
    if (end != 0) {
        logMessage(LOG_ERR, "Zip entry <%s> is corrupt <%d>", name.c_str(), end);
        return false;
    }
    return true;
}
