#pragma once
// The firmware job's stage: a directory in a place every local user may write
// to (/tmp), so the job works only in one that it has just made itself. Every
// file in it is reached through the directory's descriptor and never through
// a link, so nobody else can steer what the job writes, reads or hands over.

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

// True for a name that stays inside the stage: not empty, not "." or "..",
// without "/", "\" or NUL. Names come from the cloud's job document and from
// the package's entries.
bool isStageFileName(const std::string& name);

// Owns a file descriptor; closes it when it goes.
class File_Descriptor {
public:
    explicit File_Descriptor(int fd = -1) : fd_(fd) {}
    ~File_Descriptor();
    File_Descriptor(const File_Descriptor&) = delete;
    File_Descriptor& operator=(const File_Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);
    // Hands the descriptor over: the caller closes it.
    int release();

private:
    int fd_;
};

class Fota_Stage {
public:
    // The stage directory can be listed by everyone, changed by the service only.
    static constexpr mode_t kDirectoryMode = 0755;
    // Files the job creates are readable by everyone (the image modules read them).
    static constexpr mode_t kFileMode = 0644;

    explicit Fota_Stage(std::string directory);
    ~Fota_Stage();
    Fota_Stage(const Fota_Stage&) = delete;
    Fota_Stage& operator=(const Fota_Stage&) = delete;

    const std::string& directory() const { return directory_; }
    // directory() + "/" + name: for texts and for the image modules.
    std::string pathOf(const std::string& name) const;

    // Removes the stage with everything in it; the number of entries removed,
    // the stage itself included. A link or file at the stage's name is removed
    // without being followed; a directory of another user is not emptied.
    std::uintmax_t removeAll();
    // True while anything is at the stage's name.
    bool exists() const;
    // Makes the stage afresh. True only when the directory was made here, is
    // no link, belongs to the service's user and has kDirectoryMode; only
    // then do the file operations below work.
    bool make();
    bool ready() const { return directoryFd_.get() >= 0; }

    // A new empty file for writing (appending), mode kFileMode, created
    // exclusively after removing an old file or link of that name; -1 on failure.
    int create(const std::string& name) const;
    // The file for appending, created when missing, never through a link; -1 on failure.
    int openToAppend(const std::string& name) const;
    // A regular file of the stage for reading, never through a link; -1 on failure.
    int openToRead(const std::string& name) const;
    // 0, or -1 on failure. Refused names and a stage not made change nothing.
    int rename(const std::string& from, const std::string& to) const;
    int remove(const std::string& name) const;
    // Bytes the service may still write on the stage's file system; -1 when unknown.
    long long freeBytes() const;

private:
    std::string directory_;
    File_Descriptor directoryFd_;
};
