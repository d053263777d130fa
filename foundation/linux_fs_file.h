#pragma once
// Files under one base directory: every file the service writes, or reads line
// by line, goes through this class.

#include <fstream>
#include <string>

#include <sys/types.h>

#include "foundation/fs_iface.h"

// Writes all of data to fd, however many calls it takes; false with errno set on an error.
bool writeAll(int fd, const char* data, size_t length);

class Linux_FS_File : public FS_Writer_Iface, public FS_Reader_Iface {
public:
    // Modes for the files this object creates. The daemon runs with umask 0, so
    // the mode given here is the mode the file gets.
    static constexpr mode_t kSharedFileMode = 0644;
    static constexpr mode_t kPrivateFileMode = 0600; // files holding secrets

    // directory is kept exactly as given; names are joined to it with "/".
    explicit Linux_FS_File(const std::string& directory, mode_t createMode = kSharedFileMode);
    ~Linux_FS_File() override;
    Linux_FS_File(const Linux_FS_File&) = delete;
    Linux_FS_File& operator=(const Linux_FS_File&) = delete;

    int append(std::string name, std::string contents) override;
    int write(std::string name, std::string contents) override;
    int rename(std::string from, std::string to) override;
    int remove(std::string name) override;

    int readLine(std::string name, std::string& line) override;
    // The name is used only when an iteration starts; later calls read on from
    // the file already open. Only one thread at a time may iterate.
    int nextLine(std::string name, std::string& line) override;
    int readAll(std::string name, std::string& contents) override;
    void close() override;

private:
    std::string pathOf(const std::string& name) const;
    int writeFile(const std::string& name, const std::string& contents, int modeFlag);
    void logOpenFailure(const std::string& name) const;
    int endIteration();

    std::string directory_;
    mode_t createMode_;
    std::ifstream lineStream_;
    bool streamOpen_ = false;
    int lineCounter_ = -1; // index of the last line returned; -1 when idle
};
