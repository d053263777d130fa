#pragma once
// Zip archives and text archiving: the workers' interfaces (Deflate_Iface,
// Inflate_Iface) and the interfaces of the adapters that callers hold.

#include <string>
#include <vector>

class Deflate_Iface {
public:
    virtual ~Deflate_Iface() = default;
    // Writes a zip archive holding the source file; 0, or negative on failure.
    virtual int zipFile(std::string source, std::string archive) = 0;
};

class Compress_File_Iface {
public:
    virtual ~Compress_File_Iface() = default;
    virtual int compressFile(std::string source, std::string archive) = 0;
};

class Inflate_Iface {
public:
    virtual ~Inflate_Iface() = default;
    // Opens an archive and lists its file entries (folders left out); the number
    // of file entries, or -1 when it cannot be opened or read.
    virtual int open(std::string archive, std::vector<std::string>& fileNames) = 0;
    // Opens the entry of that full name; its uncompressed size, 0 when it cannot be opened.
    virtual long long openEntry(std::string name) = 0;
    // Reads up to size bytes of the open entry: the count read, 0 at its end,
    // negative on a minizip error (UNZ_CRCERROR when the entry's data are corrupt).
    virtual int read(std::string name, char* buffer, unsigned size) = 0;
};

class Uncompress_Iface {
public:
    virtual ~Uncompress_Iface() = default;
    // The number of file entries, or -1.
    virtual int open(std::string archive, std::vector<std::string>& fileNames) = 0;
    // Unpacks every file entry; the number of files written.
    virtual int extractAll() = 0;
};

class Archive_Iface {
public:
    virtual ~Archive_Iface() = default;
    // Appends text to the file name.
    virtual int archive(std::string name, std::string text) = 0;
};
