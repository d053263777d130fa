/*
 * Tests Iw_Scrape, which runs a shell line piping a wlan0 scan through an awk script into a file.
 * It then parses comma-separated BSSID, frequency and RSSI lines into WifiAccessPoints JSON in a
 * Report_Document. The fake board's onCommand writes that file when the exact command runs, and
 * setStatus sets its exit status. The last test runs the line through a real shell with the
 * project's script and a recorded scan.
 */
#include "device/iw_scrape.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <syslog.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device/scan_wifi.h"
#include "foundation/report_document.h"
#include "tests/device/fake_board.h"
#include "tests/support/log_capture.h"

namespace {

// The fake board matches commands by this exact string, so it must equal what Iw_Scrape builds.
const char* const kScanCommand = "sudo iw wlan0 scan | awk -f /opt/zem/wifi.awk > /tmp/scrapedFile";
const char* const kScanFile = "/tmp/scrapedFile";

struct IwScrape : ::testing::Test {
    IwScrape() { std::filesystem::create_directories(board.path("/tmp")); }

    // Runs one scan whose script output is content.
    int scrapeWith(const std::string& content)
    {
        // The file is written only when the scan command runs, so parsing sees what the command
        // produced.
        board.onCommand(kScanCommand, [this, content] { board.writeFile(kScanFile, content); });
        return scraper.scrape(out);
    }

    Fake_Board board;
    Iw_Scrape scraper{board.access()};
    Report_Document out;
    Log_Capture logs;
};

// Line i has a BSSID ending in i % 10, frequency 2400+i and RSSI -(40+i); for example, lines(2)
// gives "...:01,2401,-41" and "...:02,2402,-42".
std::string lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "00:00:00:00:00:0" + std::to_string(i % 10) + "," + std::to_string(2400 + i) + ",-" +
                std::to_string(40 + i) + "\n";
    }
    return text;
}

} // namespace

TEST_F(IwScrape, AccessPointsComeInReverseOrderAtMostEight)
{
    // Points come out in the reverse of file order.
    ASSERT_EQ(0, scrapeWith("aa:aa:aa:aa:aa:01,2412,-40\n"
                            "aa:aa:aa:aa:aa:02,5180,-67\n"
                            "aa:aa:aa:aa:aa:03,2437,-81\n"));
    const std::string three =
        R"({"WifiAccessPoints":[{"Bssid":"aa:aa:aa:aa:aa:03","Frequency":2437,"SignalStrengthRssi":-81},)"
        R"({"Bssid":"aa:aa:aa:aa:aa:02","Frequency":5180,"SignalStrengthRssi":-67},)"
        R"({"Bssid":"aa:aa:aa:aa:aa:01","Frequency":2412,"SignalStrengthRssi":-40}]})";
    EXPECT_EQ(three, out.getData());
    EXPECT_TRUE(logs.has(LOG_DEBUG, "Wifi scrape results <" + three + ">"));

    // Ten lines: the first eight; a ninth bad line is never read.
    ASSERT_EQ(0, scrapeWith(lines(8) + "\n" + lines(1)));
    const auto points = nlohmann::json::parse(out.getData())["WifiAccessPoints"];
    ASSERT_EQ(8u, points.size());
    EXPECT_EQ(2408, points.front()["Frequency"]);
    EXPECT_EQ(-41, points.back()["SignalStrengthRssi"]);
}

TEST_F(IwScrape, BadScanFilesLeaveTheDocumentUnchanged)
{
    // Fewer than two lines returns 1. A blank line or a missing field returns -2 and names the
    // field. In every case the document keeps its earlier content.
    const struct {
        const char* content;
        int result;
        const char* message;
    } cases[] = {
        {"", 1, "Wifi scrape found too few wifi AP results <0>"},
        {"aa:aa:aa:aa:aa:01,2412,-40\n", 1, "Wifi scrape found too few wifi AP results <1>"},
        {"aa:aa:aa:aa:aa:01,2412,-40\n\naa:aa:aa:aa:aa:02,2412,-40\n", -2, "Wifi scraping for Bssid, got NULL"},
        {"aa:aa:aa:aa:aa:01\n", -2, "Wifi scraping for Frequency, got NULL"},
        {"aa:aa:aa:aa:aa:01,2412,,\n", -2, "Wifi scraping for SignalStrengthRssi, got NULL"},
    };
    for (const auto& c : cases) {
        out.setData("earlier");
        logs.clear();
        EXPECT_EQ(c.result, scrapeWith(c.content)) << c.content;
        EXPECT_EQ("earlier", out.getData());
        EXPECT_TRUE(logs.contains(c.message)) << c.content;
    }
}

TEST_F(IwScrape, FieldsAreSplitAsStrtokDoesAndNumbersConvertAsAtoi)
{
    // Repeated commas act as one separator, so the first line gives "aa", "2412x", "-40", and
    // 2412x converts to 2412. "junk" converts to 0, the oversized RSSI comes out as 2147483647,
    // and the final line counts without a trailing newline.
    ASSERT_EQ(0, scrapeWith(",,aa,,2412x,,-40\n"
                            "bb,junk,99999999999999"));
    EXPECT_EQ(R"({"WifiAccessPoints":[{"Bssid":"bb","Frequency":0,"SignalStrengthRssi":2147483647},)"
              R"({"Bssid":"aa","Frequency":2412,"SignalStrengthRssi":-40}]})",
              out.getData());
}

TEST_F(IwScrape, FailedCommandAndMissingFileAreReported)
{
    board.setStatus(kScanCommand, 256);
    // A nonzero status is returned and logged as the raw value.
    EXPECT_EQ(256, scraper.scrape(out));
    EXPECT_TRUE(logs.has(LOG_ERR, "Wifi scrape system call failed <256>"));

    board.setStatus(kScanCommand, 0);
    board.onCommand(kScanCommand, [this] { board.removeFile(kScanFile); });
    // The command succeeds but its file is gone, giving -1 and a document with no data.
    EXPECT_EQ(-1, scraper.scrape(out));
    EXPECT_TRUE(logs.has(LOG_ERR, "Wifi scrape could't open scrappedFile, got NULL"));
    EXPECT_TRUE(out.noData());
}

TEST_F(IwScrape, ScanFileIsNotWritableByOthers)
{
    board.writeFile(kScanFile, "");
    ::chmod(board.path(kScanFile).c_str(), 0666);
    scrapeWith(lines(2));
    struct stat info {};
    ASSERT_EQ(0, ::stat(board.path(kScanFile).c_str(), &info));
    // The file existed with mode 0666 and ends up at 0644, so the scrape sets the mode of the scan
    // file whatever it was before.
    EXPECT_EQ(0644u, info.st_mode & 0777u);
}

// The scan command line through a real shell and the shipped script, with the
// recorded scan standing in for iw.
TEST_F(IwScrape, RecordedScanThroughTheShippedScript)
{
    const std::filesystem::path source = TELEMETRY_SOURCE_DIR;
    struct Shell_Runner : Command_Runner_Iface {
        std::string command;
        // Runs the line through the system shell and keeps it for inspection.
        int run(const std::string& line) override
        {
            command = line;
            return std::system(command.c_str());
        }
    } shell;
    struct Rewriting_Runner : Command_Runner_Iface {
        std::map<std::string, std::string> replacements;
        Command_Runner_Iface* next = nullptr;
        // Replaces the first occurrence of each key before handing the line to next.
        int run(const std::string& line) override
        {
            std::string rewritten = line;
            for (const auto& [from, to] : replacements) {
                rewritten.replace(rewritten.find(from), from.size(), to);
            }
            return next->run(rewritten);
        }
    } rewrite;
    // Scan output comes from the recorded file, the script from the source tree and the output
    // file from the board's temporary directory; each path is quoted for the shell.
    rewrite.replacements = {{"sudo iw wlan0 scan", "cat '" + (source / "tests/device/iw_scan_wlan0.txt").string() + "'"},
                            {"/opt/zem/wifi.awk", "'" + (source / "device/wifi.awk").string() + "'"},
                            {"/tmp/scrapedFile", "'" + board.path(kScanFile) + "'"}};
    rewrite.next = &shell;
    System_Access access = board.access();
    access.commands = &rewrite;
    Iw_Scrape realScraper(access);
    // Scan_Wifi drives the scraper; the expected four points are the script's output in reverse
    // order.
    Scan_Wifi wifi(&realScraper);

    ASSERT_EQ(0, wifi.scan(out));
    EXPECT_EQ(R"({"WifiAccessPoints":[)"
              R"({"Bssid":"70:4f:57:a0:11:3e","Frequency":5180,"SignalStrengthRssi":-71},)"
              R"({"Bssid":"e8:de:27:05:9c:44","Frequency":2412,"SignalStrengthRssi":-63},)"
              R"({"Bssid":"10:fe:ed:00:00:01","Frequency":2472,"SignalStrengthRssi":-48},)"
              R"({"Bssid":"3c:84:6a:1f:22:90","Frequency":2437,"SignalStrengthRssi":-48}]})",
              out.getData());
}
