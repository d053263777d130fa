/*
 * Keeps the firmware job's stage: it makes the stage afresh with a checked owner and mode, opens,
 * renames and removes its files by name relative to the directory's held descriptor, and removes
 * the whole tree. Each file operation first checks ready() and the name, so none works until make
 * has succeeded. removeAll and make drop the descriptor at their start.
 */
#include "commands/fota_stage.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// The job unpacks flat; deeper trees are not the job's and are left (the stage then stays).
constexpr int kMaxRemovalDepth = 16;

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Names are collected before any removal, so unlinking cannot disturb the walk. closedir closes
// the descriptor that fdopendir was given, hence the dup that keeps the caller's descriptor open.
// Any failure yields an empty list.
std::vector<std::string> entryNames(int directory)
{
    std::vector<std::string> names;
    const int copy = ::dup(directory);
    if (copy < 0) {
        return names;
    }
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return names;
    }
    // readdir64: the 32-bit board's plain readdir fails on a directory offset past 2^31 (ext4's hashes).
    while (const dirent64* entry = ::readdir64(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

// Removes what the directory holds, through its descriptor only; the count removed.
std::uintmax_t removeEntries(int directory, int depth)
{
    std::uintmax_t removed = 0;
    for (const std::string& name : entryNames(directory)) {
        // Tried as a file first: this unlinks files and links without following them, and fails
        // with EISDIR on a directory, which is emptied and removed below.
        if (::unlinkat(directory, name.c_str(), 0) == 0) {
            ++removed;
            continue;
        }
        // Example count: a.bin plus sub/ holding two files gives 2 + 1 + 1 = 4. A directory at
        // kMaxRemovalDepth is kept, so its parents stay too.
        if (errno != EISDIR || depth >= kMaxRemovalDepth) {
            continue;
        }
        const File_Descriptor child(
            ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() < 0) {
            continue;
        }
        removed += removeEntries(child.get(), depth + 1);
        if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0) {
            ++removed;
        }
    }
    return removed;
}

} // namespace

bool isStageFileName(const std::string& name)
{
    // The explicit length of 3 keeps the NUL as a separator; a plain literal would end before it.
    static const std::string kSeparators("/\\\0", 3);
    return !name.empty() && name != "." && name != ".." && name.find_first_of(kSeparators) == std::string::npos;
}

File_Descriptor::~File_Descriptor()
{
    reset();
}

void File_Descriptor::reset(int fd)
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

int File_Descriptor::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Fota_Stage::Fota_Stage(std::string directory) : directory_(std::move(directory)) {}

Fota_Stage::~Fota_Stage() = default;

std::string Fota_Stage::pathOf(const std::string& name) const
{
    return directory_ + "/" + name;
}

std::uintmax_t Fota_Stage::removeAll()
{
    // Dropped first, so ready() is false from here on until make succeeds.
    directoryFd_.reset();
    struct stat atName {};
    if (::lstat(directory_.c_str(), &atName) != 0) {
        return 0;
    }
    if (!S_ISDIR(atName.st_mode)) {
        return ::unlink(directory_.c_str()) == 0 ? 1 : 0;
    }
    std::uintmax_t removed = 0;
    const File_Descriptor directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    // The directory is emptied only when it is the one lstat saw (same device and inode) and
    // belongs to the service's user, so a directory swapped in between the two calls is left
    // alone.
    if (directory.get() >= 0 && ::fstat(directory.get(), &opened) == 0 && sameFile(opened, atName) &&
        opened.st_uid == ::geteuid()) {
        removed = removeEntries(directory.get(), 0);
    }
    // Tried anyway; it fails on a directory that is not empty.
    if (::rmdir(directory_.c_str()) == 0) {
        ++removed;
    }
    return removed;
}

bool Fota_Stage::exists() const
{
    struct stat atName {};
    return ::lstat(directory_.c_str(), &atName) == 0;
}

bool Fota_Stage::make()
{
    directoryFd_.reset();
    // mkdir fails when anything is at the name, so an existing directory is never taken over;
    // removeAll has to clear the name first.
    if (::mkdir(directory_.c_str(), kDirectoryMode) != 0) {
        return false;
    }
    File_Descriptor directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat made {};
    // The umask may have narrowed the mode; whoever put another directory in its place is not the service.
    if (directory.get() < 0 || ::fchmod(directory.get(), kDirectoryMode) != 0 ||
        ::fstat(directory.get(), &made) != 0 || made.st_uid != ::geteuid() ||
        (made.st_mode & 07777) != kDirectoryMode) {
        return false;
    }
    directoryFd_.reset(directory.release());
    return true;
}

int Fota_Stage::create(const std::string& name) const
{
    if (!ready() || !isStageFileName(name)) {
        errno = EINVAL;
        return -1;
    }
    // O_EXCL below needs the name to be free; ENOENT means it already was.
    if (::unlinkat(directoryFd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        return -1;
    }
    return ::openat(directoryFd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                    kFileMode);
}

int Fota_Stage::openToAppend(const std::string& name) const
{
    if (!ready() || !isStageFileName(name)) {
        errno = EINVAL;
        return -1;
    }
    return ::openat(directoryFd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                    kFileMode);
}

int Fota_Stage::openToRead(const std::string& name) const
{
    if (!ready() || !isStageFileName(name)) {
        errno = EINVAL;
        return -1;
    }
    // Non-blocking, so a pipe in a file's place cannot hold the job at its open.
    File_Descriptor file(
        ::openat(directoryFd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // Pipes, directories and devices are refused, and the File_Descriptor closes them on the way
    // out.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return file.release();
}

int Fota_Stage::rename(const std::string& from, const std::string& to) const
{
    if (!ready() || !isStageFileName(from) || !isStageFileName(to)) {
        return -1;
    }
    return ::renameat(directoryFd_.get(), from.c_str(), directoryFd_.get(), to.c_str()) == 0 ? 0 : -1;
}

int Fota_Stage::remove(const std::string& name) const
{
    if (!ready() || !isStageFileName(name)) {
        return -1;
    }
    return ::unlinkat(directoryFd_.get(), name.c_str(), 0) == 0 ? 0 : -1;
}

long long Fota_Stage::freeBytes() const
{
    struct statvfs space {};
    if (!ready() || ::fstatvfs(directoryFd_.get(), &space) != 0) {
        return -1;
    }
    // Multiplied in 64 bits, since both fields may be 32-bit on the board: 1000 blocks of 4096
    // bytes give 4096000.
    return static_cast<long long>(static_cast<unsigned long long>(space.f_bavail) * space.f_frsize);
}
