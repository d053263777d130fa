#include "foundation/linux_fs_file.h"

#include <cerrno>
#include <fcntl.h>
#include <syslog.h>
#include <system_error>
#include <unistd.h>

#include "foundation/logger.h"

namespace {

// Thread-safe text of an errno value.
std::string errorText(int error)
{
    return std::system_category().message(error);
}

} // namespace

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

Linux_FS_File::Linux_FS_File(const std::string& directory, mode_t createMode)
    : directory_(directory), createMode_(createMode)
{
}

Linux_FS_File::~Linux_FS_File()
{
    close();
}

std::string Linux_FS_File::pathOf(const std::string& name) const
{
    return directory_ + "/" + name;
}

int Linux_FS_File::append(std::string name, std::string contents)
{
    return writeFile(name, contents, O_APPEND);
}

int Linux_FS_File::write(std::string name, std::string contents)
{
    return writeFile(name, contents, O_TRUNC);
}

int Linux_FS_File::rename(std::string from, std::string to)
{
    if (::rename(pathOf(from).c_str(), pathOf(to).c_str()) != 0) {
        logMessage(LOG_ERR, "Failed to rename <%s> to <%s>: %s", from.c_str(), to.c_str(), errorText(errno).c_str());
        return -1;
    }
    return 0;
}

int Linux_FS_File::remove(std::string name)
{
    return ::unlink(pathOf(name).c_str()) == 0 ? 0 : -1;
}

// The file is opened with open(2) rather than a stream so that a new file gets
// createMode_ instead of a mode that only the process umask narrows.
int Linux_FS_File::writeFile(const std::string& name, const std::string& contents, int modeFlag)
{
    const int fd = ::open(pathOf(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | modeFlag, createMode_);
    if (fd < 0) {
        if (modeFlag == O_TRUNC) {
            logMessage(LOG_ERR, "Failed to open <%s>", errorText(errno).c_str());
        }
        return -1;
    }
    if (!writeAll(fd, contents.data(), contents.size())) {
        const int error = errno;
        ::close(fd);
        logMessage(LOG_ERR, "File write exception. Message: %s", errorText(error).c_str());
        return -1;
    }
    // Delayed write errors (a full disk on some file systems) surface at close.
    if (::close(fd) != 0) {
        logMessage(LOG_ERR, "File write exception. Message: %s", errorText(errno).c_str());
        return -1;
    }
    return 0;
}

void Linux_FS_File::logOpenFailure(const std::string& name) const
{
    logMessage(LOG_ERR, "File failed to open. <%s/%s>", directory_.c_str(), name.c_str());
}

int Linux_FS_File::readLine(std::string name, std::string& line)
{
    std::ifstream stream(pathOf(name), std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        logOpenFailure(name);
        return -1;
    }
    std::getline(stream, line);
    // A read error (such as a directory given as the name) is a failure, not an empty line.
    if (stream.bad()) {
        line.clear();
        logMessage(LOG_ERR, "File read error. <%s/%s>", directory_.c_str(), name.c_str());
        return -1;
    }
    return 0;
}

int Linux_FS_File::nextLine(std::string name, std::string& line)
{
    if (lineCounter_ == -1) {
        if (lineStream_.is_open()) {
            lineStream_.close();
        }
        lineStream_.clear();
        lineStream_.open(pathOf(name), std::ios::in | std::ios::binary);
        streamOpen_ = lineStream_.is_open();
    }
    if (!streamOpen_) {
        logOpenFailure(name);
        return -1;
    }
    std::getline(lineStream_, line);
    if (lineStream_.eof()) {
        // A last line without its newline stays in line but is not counted.
        return endIteration();
    }
    if (lineStream_.fail()) {
        // A read error ends the iteration; going on would count lines for ever.
        logMessage(LOG_ERR, "File read error. <%s/%s>", directory_.c_str(), name.c_str());
        return endIteration();
    }
    return ++lineCounter_;
}

int Linux_FS_File::endIteration()
{
    close();
    return -1;
}

int Linux_FS_File::readAll(std::string name, std::string& contents)
{
    contents.clear();
    std::ifstream stream(pathOf(name), std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        logOpenFailure(name);
        return -1;
    }
    // istream::read turns a read error into badbit; a stream buffer iterator would throw.
    char buffer[4096];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        contents.append(buffer, static_cast<size_t>(stream.gcount()));
    }
    if (stream.bad()) {
        contents.clear();
        logMessage(LOG_ERR, "File read error. <%s/%s>", directory_.c_str(), name.c_str());
        return -1;
    }
    return 0;
}

void Linux_FS_File::close()
{
    if (lineStream_.is_open()) {
        lineStream_.close();
    }
    lineStream_.clear();
    streamOpen_ = false;
    lineCounter_ = -1;
}
