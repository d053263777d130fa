#pragma once
// Zip archives for tests, made and read back with minizip itself.

#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

struct Zip_Fixture_Entry {
    std::string name;
    std::string content;
    int method = Z_DEFLATED;  // 0 stores the bytes as they are
};

// Builds an archive holding the entries in order (a test failure if minizip refuses).
void writeArchive(const std::string& path, const std::vector<Zip_Fixture_Entry>& entries);
// Every entry of the archive: name and content; empty when it cannot be opened.
std::vector<std::pair<std::string, std::string>> readArchive(const std::string& path);
// Flips one byte in the data of the archive's first entry.
void corruptFirstEntry(const std::string& path);
