#pragma once
// File access under a base directory: writing whole files or appending to them,
// and reading a first line, the lines one by one, or a whole file.

#include <string>

class FS_Writer_Iface {
public:
    virtual ~FS_Writer_Iface() = default;
    // Appends contents to the file, creating it when missing; 0, or -1 on failure.
    virtual int append(std::string name, std::string contents) = 0;
    // Replaces the file's contents, creating it when missing; 0, or -1 on failure.
    virtual int write(std::string name, std::string contents) = 0;
    // Puts file from in the place of file to in one step; 0, or -1 on failure.
    virtual int rename(std::string from, std::string to) = 0;
    // Removes the file; 0, or -1 on failure.
    virtual int remove(std::string name) = 0;
};

class FS_Reader_Iface {
public:
    virtual ~FS_Reader_Iface() = default;
    // The first line of the file, without its newline; 0, or -1 when it cannot be read.
    virtual int readLine(std::string name, std::string& line) = 0;
    // The next line of the file iterated since the first call (0 for the first
    // line, 1 for the second...); -1 at the end of the file or on failure, after
    // which the next call starts again at the first line.
    virtual int nextLine(std::string name, std::string& line) = 0;
    // Every byte of the file; 0, or -1 when it cannot be read.
    virtual int readAll(std::string name, std::string& contents) = 0;
    // Ends any line iteration under way.
    virtual void close() = 0;
};

// The reader operations as offered to the log parser (see File_Read).
class ReadFS_Iface {
public:
    virtual ~ReadFS_Iface() = default;
    virtual int readLine(std::string name, std::string& line) = 0;
    virtual int nextLine(std::string name, std::string& line) = 0;
    virtual int readAll(std::string name, std::string& contents) = 0;
    virtual void close() = 0;
};
