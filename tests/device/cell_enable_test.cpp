/*
 * Checks Cell_Enable on a fake board with two fake pins: the link counts as up while the ppp0
 * operstate file exists. Turning it on runs poff, modprobe, a route delete and pon in that order,
 * then sleeps one second at a time until the file appears, for at most ten seconds. Turning it off
 * always runs poff.
 */
#include "device/cell_enable.h"

#include <syslog.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/device/fake_board.h"
#include "tests/support/log_capture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const char* const kOperstate = "/sys/class/net/ppp0/operstate";

struct CellEnable : ::testing::Test {
    Fake_Board board;
    Fake_Pin pinA{board, 58};
    Fake_Pin pinB{board, 59};
    // Declared after the board and the pins, so both exist when the member is built.
    Cell_Enable cell{&pinA, &pinB, board.access()};
    Log_Capture logs;
};

} // namespace

TEST_F(CellEnable, UpWhileTheLinkExistsRunsNothing)
{
    board.writeFile(kOperstate, "unknown\n");
    EXPECT_EQ(1, cell.isPppUp());
    EXPECT_EQ(1, cell.setPpp(true));
    EXPECT_THAT(board.events, IsEmpty());
}

TEST_F(CellEnable, UpStartsThePeerAndWaitsForTheLink)
{
    int sleepsWhenStarted = -1;
    // Records how many sleeps came before pon; 0 shows that waiting starts only after the peer is
    // started.
    board.onCommand("sudo /usr/bin/pon vzw-QBG96", [&] { sleepsWhenStarted = board.sleepCount; });
    board.onSleep = [&] {
        // The link appears after the third one-second sleep, so the wait ends at 3 s.
        if (board.sleepCount == 3) {
            board.writeFile(kOperstate, "unknown\n");
        }
    };

    EXPECT_EQ(1, cell.setPpp(true));
    EXPECT_THAT(board.events, ElementsAre("sudo /usr/bin/poff", "sudo /sbin/modprobe ppp-generic",
                                          "sudo /sbin/ip route del default", "sudo /usr/bin/pon vzw-QBG96"));
    EXPECT_EQ(0, sleepsWhenStarted);
    EXPECT_EQ(std::chrono::seconds(3), board.slept);
}

TEST_F(CellEnable, LinkThatNeverComesUpIsReportedAfterTenSeconds)
{
    EXPECT_EQ(0, cell.isPppUp());
    EXPECT_EQ(0, cell.setPpp(true));
    // The four start-up commands run even though the link never appears.
    EXPECT_EQ(4u, board.events.size());
    EXPECT_EQ(10, board.sleepCount);
    EXPECT_EQ(std::chrono::seconds(10), board.slept);
    EXPECT_TRUE(logs.has(LOG_ERR, "Could not get ppp0 operstate"));
}

TEST_F(CellEnable, DownAlwaysStopsTheLink)
{
    EXPECT_EQ(0, cell.setPpp(false));
    board.writeFile(kOperstate, "unknown\n");
    // Whether or not the link exists, turning it off returns 0 and runs poff.
    EXPECT_EQ(0, cell.setPpp(false));
    EXPECT_THAT(board.events, ElementsAre("sudo /usr/bin/poff", "sudo /usr/bin/poff"));
}
