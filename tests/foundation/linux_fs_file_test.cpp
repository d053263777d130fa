/*
 * Tests Linux_FS_File, which reads and writes files under a base directory, and File_Read, which
 * forwards ReadFS_Iface calls to a Linux_FS_File. write replaces a file and append creates or
 * extends one, both with fixed permissions whatever the umask. readLine and readAll read from the
 * start of a file. nextLine keeps one open file per object, returns each line's zero-based index
 * and -1 at the end, after which the next call starts over. close ends an iteration, an empty base
 * directory takes absolute names, and failures return -1.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "foundation/file_read.h"
#include "foundation/linux_fs_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// The daemon runs with umask 0; set it for one test and put the old one back.
class Umask_Guard {
public:
    // umask returns the previous mask, which the destructor restores so later tests see the
    // process's own mask.
    explicit Umask_Guard(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask_Guard() { ::umask(previous_); }

private:
    mode_t previous_;
};

mode_t permissionsOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask keeps the permission and set-id bits and drops the file type, so the result can be
    // compared with octal modes.
    return info.st_mode & 07777;
}

} // namespace

TEST(Linux_FS_File, AppendCreatesAndExtendsWriteReplaces)
{
    Temp_Dir dir;
    Linux_FS_File file(dir.path());
    EXPECT_EQ(file.append("out.txt", "a"), 0);
    EXPECT_EQ(file.append("out.txt", "b"), 0);
    EXPECT_EQ(dir.read("out.txt"), "ab");
    EXPECT_EQ(file.write("out.txt", "c"), 0);
    EXPECT_EQ(dir.read("out.txt"), "c");
    // Writing an empty text still creates the file.
    EXPECT_EQ(file.write("new.txt", ""), 0);
    EXPECT_EQ(dir.read("new.txt"), "");
}

TEST(Linux_FS_File, WritesContentsWithZeroBytesWhole)
{
    Temp_Dir dir;
    Linux_FS_File file(dir.path());
    // The explicit length keeps the embedded zero bytes, which constructing from a C string would
    // cut off.
    const std::string contents("a\0b\0", 4);
    EXPECT_EQ(file.write("w", contents), 0);
    EXPECT_EQ(file.append("a", contents), 0);
    EXPECT_EQ(dir.read("w"), contents);
    EXPECT_EQ(dir.read("a"), contents);
}

TEST(Linux_FS_File, NewFilesAreNotWritableByOthersEvenWithUmaskZero)
{
    Umask_Guard umaskZero(0);
    Temp_Dir dir;
    Linux_FS_File shared(dir.path());
    Linux_FS_File secret(dir.path(), Linux_FS_File::kPrivateFileMode);
    ASSERT_EQ(shared.write("state.json", "{}"), 0);
    ASSERT_EQ(shared.append("archive", "x"), 0);
    ASSERT_EQ(secret.append("wpa.conf", "psk"), 0);
    // With umask 0 nothing is masked off, so these modes are exactly the ones the class passes
    // when creating files: 0644 by default and 0600 with kPrivateFileMode.
    EXPECT_EQ(permissionsOf(dir.file("state.json")), 0644u);
    EXPECT_EQ(permissionsOf(dir.file("archive")), 0644u);
    EXPECT_EQ(permissionsOf(dir.file("wpa.conf")), 0600u);
}

TEST(Linux_FS_File, EmptyDirectoryTakesAbsoluteNames)
{
    Temp_Dir dir;
    Linux_FS_File file("");
    EXPECT_EQ(file.append(dir.file("abs.txt"), "x\n"), 0);
    std::string line;
    EXPECT_EQ(file.readLine(dir.file("abs.txt"), line), 0);
    EXPECT_EQ(line, "x");
}

TEST(Linux_FS_File, OpenFailuresOfWritesReturnMinusOne)
{
    Temp_Dir dir;
    // The base directory does not exist, so every open fails.
    Linux_FS_File file(dir.file("missing"));
    Log_Capture capture;
    EXPECT_EQ(file.append("x", "data"), -1);
    EXPECT_TRUE(capture.entries().empty()); // append fails silently
    EXPECT_EQ(file.write("x", "data"), -1);
    // write logs the system error text of the failed open.
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to open <No such file or directory>"));
}

TEST(Linux_FS_File, WriteErrorIsReportedAsFailure)
{
    // /dev/full opens but fails every write with "No space left on device", which reaches the
    // write error path.
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    Linux_FS_File file("/dev");
    Log_Capture capture;
    EXPECT_EQ(file.write("full", "data"), -1);
    EXPECT_EQ(file.append("full", "data"), -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "File write exception. Message: No space left on device"));
}

TEST(Linux_FS_File, ReadLineGivesTheFirstLine)
{
    struct Case {
        std::string contents;
        std::string line;
    };
    // Each case rewrites f. line starts as "stale" to show that readLine replaces it, even for an
    // empty file.
    const Case cases[] = {
        {"0\n", "0"},
        {"", ""},
        {"no newline", "no newline"},
        {"first\nsecond\n", "first"},
        {"\nsecond\n", ""},
    };
    Temp_Dir dir;
    Linux_FS_File file(dir.path());
    for (const Case& c : cases) {
        dir.write("f", c.contents);
        std::string line = "stale";
        EXPECT_EQ(file.readLine("f", line), 0) << c.contents;
        EXPECT_EQ(line, c.line) << c.contents;
    }
}

TEST(Linux_FS_File, ReadLineOfMissingFileOrDirectoryFails)
{
    Temp_Dir dir;
    Linux_FS_File file(dir.path());
    Log_Capture capture;
    std::string line;
    EXPECT_EQ(file.readLine("missing", line), -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "File failed to open. <" + dir.path() + "/missing>"));

    // A directory opens but fails on read, which logs a different message from a failed open.
    dir.write("sub/inner", "x");
    EXPECT_EQ(file.readLine("sub", line), -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "File read error. <" + dir.path() + "/sub>"));
}

TEST(Linux_FS_File, NextLineIteratesAndStartsAgainAfterTheEnd)
{
    Temp_Dir dir;
    dir.write("two", "x\ny\n");
    Linux_FS_File file(dir.path());
    std::string line;
    EXPECT_EQ(file.nextLine("two", line), 0);
    EXPECT_EQ(line, "x");
    // The return value is the index of the line just read.
    EXPECT_EQ(file.nextLine("two", line), 1);
    EXPECT_EQ(line, "y");
    EXPECT_EQ(file.nextLine("two", line), -1);
    EXPECT_EQ(file.nextLine("two", line), 0);
    EXPECT_EQ(line, "x");
}

TEST(Linux_FS_File, NextLineDoesNotCountALastLineWithoutNewline)
{
    Temp_Dir dir;
    dir.write("two", "x\ny");
    Linux_FS_File file(dir.path());
    std::string line;
    EXPECT_EQ(file.nextLine("two", line), 0);
    EXPECT_EQ(line, "x");
    // line holds "y", yet the call returns -1, as at the end.
    EXPECT_EQ(file.nextLine("two", line), -1);
    EXPECT_EQ(line, "y");
}

TEST(Linux_FS_File, NextLineCountsEmptyLines)
{
    Temp_Dir dir;
    dir.write("blank", "\n\nz\n");
    Linux_FS_File file(dir.path());
    std::string line;
    EXPECT_EQ(file.nextLine("blank", line), 0);
    // Empty lines count as lines, so z is index 2.
    EXPECT_EQ(file.nextLine("blank", line), 1);
    EXPECT_EQ(file.nextLine("blank", line), 2);
    EXPECT_EQ(line, "z");
    EXPECT_EQ(file.nextLine("blank", line), -1);
}

TEST(Linux_FS_File, NextLineOnMissingFileFailsAndLogsEveryTime)
{
    Temp_Dir dir;
    Linux_FS_File file(dir.path());
    Log_Capture capture;
    std::string line;
    EXPECT_EQ(file.nextLine("missing", line), -1);
    EXPECT_EQ(file.nextLine("missing", line), -1);
    // Each failed call logs once, and nothing is kept from the failed open.
    EXPECT_EQ(capture.entries().size(), 2u);
    EXPECT_TRUE(capture.has(LOG_ERR, "File failed to open. <" + dir.path() + "/missing>"));

    // The failed open leaves no iteration behind: a file that appears is read from its start.
    dir.write("missing", "now\n");
    EXPECT_EQ(file.nextLine("missing", line), 0);
    EXPECT_EQ(line, "now");
}

TEST(Linux_FS_File, NextLineEndsOnReadError)
{
    Temp_Dir dir;
    dir.write("sub/inner", "x");
    Linux_FS_File file(dir.path());
    Log_Capture capture;
    std::string line;
    EXPECT_EQ(file.nextLine("sub", line), -1);
    // A read error ends the iteration, and repeating the call fails the same way.
    EXPECT_EQ(file.nextLine("sub", line), -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "File read error. <" + dir.path() + "/sub>"));
}

TEST(Linux_FS_File, TwoObjectsIterateIndependently)
{
    Temp_Dir dir;
    dir.write("a", "a0\na1\n");
    dir.write("b", "b0\nb1\n");
    Linux_FS_File first(dir.path());
    Linux_FS_File second(dir.path());
    std::string line;
    // Each object keeps its own open file and position.
    EXPECT_EQ(first.nextLine("a", line), 0);
    EXPECT_EQ(second.nextLine("b", line), 0);
    EXPECT_EQ(line, "b0");
    EXPECT_EQ(first.nextLine("a", line), 1);
    EXPECT_EQ(line, "a1");
    EXPECT_EQ(second.nextLine("b", line), 1);
    EXPECT_EQ(line, "b1");
}

TEST(Linux_FS_File, CloseRestartsTheIterationAtTheNamedFile)
{
    Temp_Dir dir;
    dir.write("a", "a0\na1\n");
    dir.write("b", "b0\n");
    Linux_FS_File file(dir.path());
    std::string line;
    EXPECT_EQ(file.nextLine("a", line), 0);
    // Within an iteration the name is not looked at again.
    EXPECT_EQ(file.nextLine("b", line), 1);
    EXPECT_EQ(line, "a1");
    // close drops the open file, so the next nextLine opens the name it is given.
    file.close();
    EXPECT_EQ(file.nextLine("a", line), 0);
    EXPECT_EQ(line, "a0");
    file.close();
    EXPECT_EQ(file.nextLine("b", line), 0);
    EXPECT_EQ(line, "b0");
}

TEST(Linux_FS_File, DirectoryWithTrailingSeparatorNamesTheSameFile)
{
    Temp_Dir dir;
    dir.write("ui.log", "line\n");
    // With the trailing separator the base must still lead to ui.log in the same directory.
    Linux_FS_File file(dir.path() + "/");
    std::string line;
    EXPECT_EQ(file.nextLine("ui.log", line), 0);
    EXPECT_EQ(line, "line");
    std::string all;
    EXPECT_EQ(file.readAll("ui.log", all), 0);
    EXPECT_EQ(all, "line\n");
}

TEST(Linux_FS_File, ReadAllReadsEveryByteUnderTheDirectory)
{
    Temp_Dir dir;
    const std::string contents("one\n\0two", 8);
    dir.write("all", contents);
    Linux_FS_File file(dir.path());
    std::string read = "stale";
    EXPECT_EQ(file.readAll("all", read), 0);
    EXPECT_EQ(read, contents);

    Log_Capture capture;
    EXPECT_EQ(file.readAll("missing", read), -1);
    // A failed readAll empties read instead of leaving its old contents.
    EXPECT_EQ(read, "");
    EXPECT_TRUE(capture.has(LOG_ERR, "File failed to open. <" + dir.path() + "/missing>"));
}

TEST(File_Read, ForwardsToItsReaderAndClosesItWhenDestroyed)
{
    Temp_Dir dir;
    dir.write("log", "l0\nl1\n");
    Linux_FS_File reader(dir.path());
    std::string line;
    {
        File_Read adapter(&reader);
        // Calls go through the interface reference, so they reach the reader through the adapter.
        ReadFS_Iface& read = adapter;
        EXPECT_EQ(read.nextLine("log", line), 0);
        // readLine reads the first line no matter where the nextLine iteration stands.
        EXPECT_EQ(read.readLine("log", line), 0);
        EXPECT_EQ(line, "l0");
        std::string all;
        EXPECT_EQ(read.readAll("log", all), 0);
        EXPECT_EQ(all, "l0\nl1\n");
        // The iteration continues at index 1 despite the readLine and readAll calls in between.
        EXPECT_EQ(read.nextLine("log", line), 1);
        EXPECT_EQ(line, "l1");
        read.close();
        // After close through the adapter, the iteration starts over at index 0.
        EXPECT_EQ(read.nextLine("log", line), 0);
    }
    // The adapter's destruction ended the iteration it had started.
    EXPECT_EQ(reader.nextLine("log", line), 0);
    EXPECT_EQ(line, "l0");
}
