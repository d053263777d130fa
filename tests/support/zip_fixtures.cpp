/*
 * Test helpers that build zip archives with minizip, read every entry back, and damage one archive
 * in place. writeArchive and readArchive are inverses, so a test can round-trip entries.
 * corruptFirstEntry parses the first local file header itself to find that entry's data.
 */
#include "tests/support/zip_fixtures.h"

#include <fstream>

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

void writeArchive(const std::string& path, const std::vector<Zip_Fixture_Entry>& entries)
{
    ::zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(archive, nullptr);
    for (const Zip_Fixture_Entry& entry : entries) {
        zip_fileinfo info{};
        // A fixed year gives every entry the same timestamp.
        info.tmz_date.tm_year = 2024;
        ASSERT_EQ(zipOpenNewFileInZip64(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        entry.method, Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(archive, entry.content.data(), static_cast<unsigned>(entry.content.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(archive), ZIP_OK);
    }
    ASSERT_EQ(zipClose(archive, nullptr), ZIP_OK);
}

std::vector<std::pair<std::string, std::string>> readArchive(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> entries;
    unzFile archive = unzOpen64(path.c_str());
    if (archive == nullptr) {
        return entries;
    }
    // Entries come back in archive order, so a round trip keeps the order writeArchive was given.
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        char name[512];
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(archive, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        std::string content(info.uncompressed_size, '\0');
        unzOpenCurrentFile(archive);
        if (!content.empty()) {
            unzReadCurrentFile(archive, &content[0], static_cast<unsigned>(content.size()));
        }
        // Once the whole entry is read, minizip checks its CRC on close, so a corrupted entry
        // fails here.
        EXPECT_EQ(unzCloseCurrentFile(archive), UNZ_OK);
        entries.emplace_back(name, content);
    }
    unzClose(archive);
    return entries;
}

void corruptFirstEntry(const std::string& path)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[30];
    file.read(reinterpret_cast<char*>(header), sizeof(header));
    // Local header fields are little-endian: name length at bytes 26–27, extra-field length at
    // 28–29.
    const int nameLength = header[26] | header[27] << 8;
    const int extraLength = header[28] | header[29] << 8;
    // Ten bytes into the entry's data: a five-byte name with no extra field gives offset 45.
    const std::streamoff at = 30 + nameLength + extraLength + 10;
    file.seekg(at);
    const char original = static_cast<char>(file.get());
    // get() moved the position forward, so seek back before overwriting.
    file.seekp(at);
    file.put(static_cast<char>(original ^ 0x5a));
}
