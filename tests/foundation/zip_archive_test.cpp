/*
 * Tests the zip code paths. zip and Deflate_File pack one file as a single "log.txt" entry, and
 * un_zip lists and reads an archive's entries. Inflate_Archive writes those entries flattened by
 * base name into a Linux_FS_File stage, Uncompress_Request runs a whole unpack and reports counts
 * and names, and Archiver appends text. The Unpack fixture makes the stage in a temporary
 * directory, and its unpack helper builds a fresh chain for every call. The zip_fixtures helpers
 * write, corrupt and read archives with minizip independently of the code under test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <syslog.h>
#include <sys/stat.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "foundation/archiver.h"
#include "foundation/deflate_file.h"
#include "foundation/inflate_archive.h"
#include "foundation/linux_fs_file.h"
#include "foundation/un_zip.h"
#include "foundation/uncompress_request.h"
#include "foundation/zip.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixtures.h"

namespace {

// Seeded so each seed gives the same bytes on every run; uniform bytes make content that deflate
// cannot shrink.
std::string randomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(generator));
    }
    return bytes;
}

class Unpack : public ::testing::Test {
protected:
    Unpack() { std::filesystem::create_directory(stage); }

    // Unpacks archive into stage with a fresh reader; returns the request.
    Uncompress_Request unpack(const std::string& archive)
    {
        // Built in this order because the inflater takes pointers to the destination and reader,
        // and the request takes a pointer to the inflater.
        Linux_FS_File destination(stage);
        un_zip reader;
        Inflate_Archive inflater(&destination, &reader);
        Uncompress_Request request(archive, &inflater);
        request.execute();
        return request;
    }

    std::vector<std::string> stagedFiles() const
    {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(stage)) {
            names.push_back(item.path().filename().string());
        }
        // directory_iterator gives no fixed order, so names are sorted before comparing.
        std::sort(names.begin(), names.end());
        return names;
    }

    Temp_Dir dir;
    const std::string stage = dir.file("fotaStage");
    const std::string archive = dir.file("package.zip");
    Log_Capture log;
};

} // namespace

TEST(Zip, ArchivesTheSourceAsLogTxt)
{
    Temp_Dir dir;
    zip zipper;
    Deflate_File deflater(&zipper);
    // Covers an empty file and sizes on and off a 4096-byte boundary.
    for (const size_t size : {size_t{0}, size_t{4096}, size_t{5001}}) {
        SCOPED_TRACE(size);
        Log_Capture log;
        const std::string content = randomBytes(size, 3);
        const std::string source = dir.write("Log-abc123", content);
        EXPECT_EQ(deflater.compressFile(source, dir.file("log_1.zip")), 0);

        const auto entries = readArchive(dir.file("log_1.zip"));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, "log.txt");
        // EXPECT_TRUE with == keeps kilobytes of random bytes out of any failure message.
        EXPECT_TRUE(entries[0].second == content);
        EXPECT_TRUE(log.has(LOG_INFO, "Opened file for compression: " + source));
        EXPECT_TRUE(log.has(LOG_DEBUG, "Ran deflate on <" + std::to_string(size) + "> out of total <" +
                                           std::to_string(size) + ">"));
    }
}

TEST(Zip, ReportsSourcesAndArchivesItCannotOpen)
{
    Temp_Dir dir;
    Log_Capture log;
    zip zipper;

    // A missing source and an archive in a directory that does not exist both return -1, each with
    // its own log line.
    EXPECT_EQ(zipper.zipFile(dir.file("missing"), dir.file("out.zip")), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to open compression payload file: " + dir.file("missing")));

    const std::string source = dir.write("source", "abc");
    const std::string archive = dir.file("no/such/dir/out.zip");
    EXPECT_EQ(zipper.zipFile(source, archive), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "Failed <-1> to create zip file <" + archive + "> at <" + source + ">"));
}

// The daemon runs with umask 0: an archive waiting in /tmp must still be
// readable by the service only, and a link planted at its name is replaced, not followed.
TEST(Zip, CreatesTheArchiveWithTheServiceModeAndNeverThroughALink)
{
    Temp_Dir dir;
    Log_Capture log;
    zip zipper;
    const std::string source = dir.write("source", "abc");
    const std::string victim = dir.write("victim", "keep");
    const std::string archive = dir.file("log_1.zip");
    // The archive name starts out as a symlink to victim.
    std::filesystem::create_symlink(victim, archive);

    // The umask is cleared only around the call and restored at once, so later tests keep the
    // process's mask.
    const mode_t previous = umask(0);
    const int result = zipper.zipFile(source, archive);
    umask(previous);

    ASSERT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(archive));
    // The mode is 0600 even with umask 0, so the archive is created with an explicit mode rather
    // than the default.
    EXPECT_EQ(std::filesystem::status(archive).permissions(), static_cast<std::filesystem::perms>(0600));
    EXPECT_EQ(dir.read("victim"), "keep");
    ASSERT_EQ(readArchive(archive).size(), 1u);
}

TEST_F(Unpack, FlattensFileEntriesIntoTheDestination)
{
    const std::string big = randomBytes(100000, 5);
    // The "fw/" directory entry is not a file: open counts 2 names, which keep the "fw/" prefix,
    // while the staged files keep only base names.
    writeArchive(archive, {{"fw/", ""}, {"fw/a.bin", big}, {"b.json", R"({"v":1})"}});

    std::vector<std::string> names;
    un_zip reader;
    EXPECT_EQ(reader.open(archive, names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"fw/a.bin", "b.json"}));

    const Uncompress_Request request = unpack(archive);
    EXPECT_EQ(request.filesInArchive(), 2);
    EXPECT_EQ(request.filesWritten(), 2);
    EXPECT_EQ(request.fileNames(), names);
    EXPECT_EQ(stagedFiles(), (std::vector<std::string>{"a.bin", "b.json"}));
    EXPECT_TRUE(dir.read("fotaStage/a.bin") == big);
    EXPECT_EQ(dir.read("fotaStage/b.json"), R"({"v":1})");
    EXPECT_EQ(log.traces(), (std::vector<std::string>{"file: fw/a.bin : 100000bytes.\n", "file: b.json : 7bytes.\n"}));
}

TEST_F(Unpack, CountsOnlyFilesWrittenWhole)
{
    struct Case {
        const char* name;
        std::vector<Zip_Fixture_Entry> entries;
        bool corruptFirst;
        int inArchive;
        int written;
    };
    // A zero-byte entry counts in the archive but not as written. The third field 0 stores bad.bin
    // without deflate, so only its CRC reveals the damage. Two entries with one base name write
    // only once.
    const Case cases[] = {
        {"zero-byte entry", {{"empty.txt", ""}}, false, 1, 0},
        {"corrupt stored entry (CRC)", {{"bad.bin", randomBytes(3000, 7), 0}, {"good.txt", "ok"}}, true, 2, 1},
        {"corrupt deflated entry", {{"bad.txt", std::string(30000, 'q')}, {"good.txt", "ok"}}, true, 2, 1},
        {"two entries, one base name", {{"a/x.bin", "first"}, {"b/x.bin", "second"}}, false, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stage is rebuilt for each case, so files left by one case cannot satisfy another.
        std::filesystem::remove_all(stage);
        std::filesystem::create_directory(stage);
        writeArchive(archive, c.entries);
        if (c.corruptFirst) {
            corruptFirstEntry(archive);
        }
        const Uncompress_Request request = unpack(archive);
        EXPECT_EQ(request.filesInArchive(), c.inArchive);
        EXPECT_EQ(request.filesWritten(), c.written);
        if (c.corruptFirst) {
            EXPECT_EQ(dir.read("fotaStage/good.txt"), "ok");
        }
    }
    // The log is kept across cases, so the second case's corrupt-entry message is still there.
    EXPECT_TRUE(log.contains("Zip entry <bad.bin> is corrupt <" + std::to_string(UNZ_CRCERROR) + ">"));
    // The earlier of two same-named entries is kept, the later one refused.
    EXPECT_EQ(stagedFiles(), std::vector<std::string>{"x.bin"});
    // After the loop the stage holds only the last case's output.
    EXPECT_EQ(dir.read("fotaStage/x.bin"), "first");
    EXPECT_TRUE(log.contains("Zip entry <b/x.bin> has the name of an earlier entry"));
}

// An entry that fails part way leaves no partial file and keeps the older file
// of its name; a whole one replaces it. The part file's name cannot clash with
// an entry that happens to bear it.
TEST_F(Unpack, OnlyAWholeEntryReplacesAnOlderFile)
{
    // Both rounds start with an older bad.bin already in the stage.
    for (const bool corrupt : {true, false}) {
        SCOPED_TRACE(corrupt ? "corrupt entry" : "whole entry");
        std::filesystem::remove_all(stage);
        std::filesystem::create_directory(stage);
        dir.write("fotaStage/bad.bin", "older");
        const std::string content = randomBytes(3000, 7);
        // Stored: the damage shows only in the CRC at the entry's end, after it was written.
        writeArchive(archive, {{"bad.bin", content, 0}, {".bad.bin.part", "an entry of its own"}});
        if (corrupt) {
            corruptFirstEntry(archive);
        }
        const Uncompress_Request request = unpack(archive);
        // When bad.bin is corrupt, only ".bad.bin.part" counts as written.
        EXPECT_EQ(request.filesWritten(), corrupt ? 1 : 2);
        EXPECT_EQ(dir.read("fotaStage/bad.bin"), corrupt ? "older" : content);
        EXPECT_EQ(dir.read("fotaStage/.bad.bin.part"), "an entry of its own");
        EXPECT_EQ(stagedFiles(), (std::vector<std::string>{".bad.bin.part", "bad.bin"}));
    }
}

TEST_F(Unpack, ArchiveWithANulInAnEntryNameIsRefused)
{
    // Overwriting byte 5 of "x.binQb" with NUL makes the second name begin with the first entry's
    // full name "x.bin".
    writeArchive(archive, {{"x.bin", "first"}, {"x.binQb", "second"}});
    std::string bytes = dir.read("package.zip");
    // The search resumes at the patched spot; the NUL breaks the match there, so the loop moves on
    // to the next copy.
    for (std::size_t at = bytes.find("x.binQb"); at != std::string::npos; at = bytes.find("x.binQb", at)) {
        bytes[at + 5] = '\0'; // in the local header and in the central directory
    }
    dir.write("package.zip", bytes);

    std::vector<std::string> names;
    un_zip reader;
    // The whole archive is refused: nothing is written, not even the valid first entry.
    EXPECT_EQ(reader.open(archive, names), -1);
    const Uncompress_Request request = unpack(archive);
    EXPECT_EQ(request.filesWritten(), 0);
    EXPECT_TRUE(stagedFiles().empty());
    EXPECT_TRUE(log.contains("holds a NUL byte"));
}

TEST_F(Unpack, FileThatIsNotAZipWritesNothing)
{
    // The file starts with "PK" but is not a zip archive.
    dir.write("package.zip", "PK but not really an archive");
    const Uncompress_Request request = unpack(archive);
    // filesInArchive is -1 when the archive could not be opened.
    EXPECT_EQ(request.filesInArchive(), -1);
    EXPECT_EQ(request.filesWritten(), 0);

    Linux_FS_File destination(stage);
    un_zip reader;
    Inflate_Archive inflater(&destination, &reader);
    std::vector<std::string> names;
    // After a failed open, extractAll writes nothing and openEntry returns 0 rather than failing.
    EXPECT_EQ(inflater.open(archive, names), -1);
    EXPECT_EQ(inflater.extractAll(), 0);
    EXPECT_EQ(reader.openEntry("anything"), 0);
    EXPECT_TRUE(stagedFiles().empty());
}

TEST_F(Unpack, ReaderServesOneArchiveAfterAnother)
{
    writeArchive(archive, {{"one.txt", "1"}, {"two.txt", "22"}});
    const std::string second = dir.file("second.zip");
    writeArchive(second, {{"three.txt", "333"}});

    un_zip reader;
    std::vector<std::string> names;
    ASSERT_EQ(reader.open(archive, names), 2);
    // openEntry returns the entry's size in bytes.
    ASSERT_EQ(reader.openEntry("two.txt"), 2);
    // Opening a second archive replaces the first, so "one.txt" is no longer found.
    EXPECT_EQ(reader.open(second, names), 1);
    EXPECT_EQ(names, std::vector<std::string>{"three.txt"});
    EXPECT_EQ(reader.openEntry("one.txt"), 0);
    ASSERT_EQ(reader.openEntry("three.txt"), 3);
    char buffer[8];
    // read returns the bytes copied, here 3, and then 0 once the entry is used up.
    EXPECT_EQ(reader.read("three.txt", buffer, sizeof(buffer)), 3);
    EXPECT_EQ(std::string(buffer, 3), "333");
    EXPECT_EQ(reader.read("three.txt", buffer, sizeof(buffer)), 0);
}

TEST(Archiver, AppendsTextToTheNamedFile)
{
    Temp_Dir dir;
    // Built with an empty root, and passed the full paths that dir.file returns.
    Linux_FS_File files("");
    Archiver archiver(&files);
    EXPECT_EQ(archiver.archive(dir.file("Log-x"), "line 1\n"), 0);
    // archive appends, so the second line follows the first in the same file.
    EXPECT_EQ(archiver.archive(dir.file("Log-x"), "line 2\n"), 0);
    EXPECT_EQ(dir.read("Log-x"), "line 1\nline 2\n");
}
