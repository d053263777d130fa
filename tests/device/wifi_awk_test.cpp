// The Wi-Fi scan script, run by the system's awk on a recorded "iw wlan0 scan".

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

const std::filesystem::path kSourceRoot = TELEMETRY_SOURCE_DIR;

std::string runAwk(const std::string& inputPath)
{
    const std::string command = "awk -f '" + (kSourceRoot / "device/wifi.awk").string() + "' '" + inputPath + "'";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char buffer[256];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(0, status) << command;
    return output;
}

} // namespace

TEST(WifiAwk, RecordedScanGivesOneLinePerAccessPointStrongestFirst)
{
    // Skipped: the block without a dBm level and the block whose BSS line holds
    // no address. "BSS Load:" and "center freq" lines do not start or feed a block.
    EXPECT_EQ("3c:84:6a:1f:22:90,2437,-48\n"
              "10:fe:ed:00:00:01,2472,-48\n"
              "e8:de:27:05:9c:44,2412,-63\n"
              "70:4f:57:a0:11:3e,5180,-71\n",
              runAwk((kSourceRoot / "tests/device/iw_scan_wlan0.txt").string()));
}

TEST(WifiAwk, EmptyOrTruncatedScanGivesNothing)
{
    Temp_Dir dir;
    EXPECT_EQ("", runAwk(dir.write("empty.txt", "")));
    EXPECT_EQ("", runAwk(dir.write("cut.txt", "BSS 3c:84:6a:1f:22:90(on wlan0)\n\tfreq: 2437\n")));
    EXPECT_EQ("",
              runAwk(dir.write("error.txt", "command failed: -95 (Operation not supported)\n")));
}

TEST(WifiAwk, NumbersTooLargeForDigitsLeaveTheAccessPointOut)
{
    // awk would print these as "2.14748e+09" or "1e+10".
    Temp_Dir dir;
    EXPECT_EQ("e8:de:27:05:9c:44,999999999,-63\n",
              runAwk(dir.write("huge.txt", "BSS 3c:84:6a:1f:22:90(on wlan0)\n\tfreq: 2147483648\n"
                                           "\tsignal: -48.00 dBm\n"
                                           "BSS 10:fe:ed:00:00:01(on wlan0)\n\tfreq: 2472\n"
                                           "\tsignal: -10000000000.00 dBm\n"
                                           "BSS e8:de:27:05:9c:44(on wlan0)\n\tfreq: 999999999.0\n"
                                           "\tsignal: -63.00 dBm\n")));
}
