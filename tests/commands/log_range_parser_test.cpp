/*
 * Tests Log_Range_Parser over two files in a temp log directory. Each parse copies the dated lines
 * whose times fall inside the start and end window into one output file, in file order with CRLF
 * endings. It returns how many lines it kept, or -1 once a write fails.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "commands/log_range_parser.h"
#include "foundation/archiver.h"
#include "foundation/file_read.h"
#include "foundation/linux_fs_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

class Log_Range_Parser_Test : public ::testing::Test {
protected:
    // Builds a fresh reader rooted at the temp log directory and an archiver rooted at the empty
    // path, so each output is given as a full path such as dir.file("window").
    int parse(const std::string& output, const std::string& start, const std::string& end)
    {
        Linux_FS_File logs(dir.file("log"));
        File_Read reader(&logs);
        Linux_FS_File files("");
        Archiver writer(&files);
        Log_Range_Parser parser({"a.log", "b.log"}, output, &reader, &writer, start, end);
        return parser.parse();
    }

    Temp_Dir dir;
    Log_Capture log;
};

} // namespace

TEST_F(Log_Range_Parser_Test, KeepsTheWindowInFileOrderWithBothEndsIncluded)
{
    dir.write("log/a.log", "2020-05-02T00:00:00 a2\nnot dated\n2020-05-01T00:00:00 a1\n2020-04-30T23:59:59 a0\n");
    dir.write("log/b.log", "9998-12-31T23:59:59 far future\n2020-05-01T12:00:00 b1\n");

    // Both ends count: a1 at the start and a2 at the end's whole second are kept, while a0 one
    // second early and the far-future line are not. The undated line is logged as unexpected data
    // and skipped.
    EXPECT_EQ(parse(dir.file("window"), "2020-05-01T00:00:00Z", "2020-05-02T00:00:00.999Z"), 3);
    EXPECT_EQ(dir.read("window"), "2020-05-02T00:00:00 a2\r\n2020-05-01T00:00:00 a1\r\n2020-05-01T12:00:00 b1\r\n");
    EXPECT_TRUE(log.has(LOG_ERR, "Unexpected data encountered. <not dated>"));

    // The default end lies after every line, even where time_t is 32 bits.
    EXPECT_EQ(parse(dir.file("all"), "1970-01-01T00:00:00Z", "9999-01-01T00:00:00Z"), 5);
}

TEST_F(Log_Range_Parser_Test, StopsAtAFailedWrite)
{
    dir.write("log/a.log", "2020-05-01T00:00:00 x\n2020-05-01T00:00:01 y\n");
    // The output's directory does not exist, so the write fails and parse gives -1.
    EXPECT_EQ(parse(dir.file("missing/out"), "1970-01-01T00:00:00Z", "9999-01-01T00:00:00Z"), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "Writing parsed-log failed"));
}
