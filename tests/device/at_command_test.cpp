/*
 * Exercises the At_Command serial driver against Pty_Modem, a pseudo-terminal that answers
 * scripted commands with whole replies or with timed pieces. Each test builds a driver on the
 * modem's path with a Recording_Sleeper and an At_Command_Timing, calls sendCommand, and checks
 * the reply, the bytes the modem received, the terminal's settings and the messages gathered by
 * Log_Capture. The time limit of a command is readTimeouts reads of readTimeout each: 10 reads of
 * 100 ms give the 1 s limit below. Wall time measured with steady_clock tells whether a reply
 * ended at its final result line, at a quiet gap or at that limit.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <pty.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include "device/at_command.h"
#include "tests/support/log_capture.h"
#include "tests/support/pty_modem.h"
#include "tests/support/recording_sleeper.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Short limits, so that tests which run into a timeout finish quickly; the silent-modem tests
// expect 10 timed-out reads of 20 ms with these settings.
At_Command_Timing fastTiming()
{
    At_Command_Timing timing;
    timing.readTimeout = 20ms;
    timing.quietGap = 40ms;
    return timing;
}

// Counts exact matches of both priority and text, where log.has only tells presence; the tests use
// it to pin the number of timed-out reads.
int countMessages(const Log_Capture& log, int priority, const std::string& text)
{
    int count = 0;
    for (const Log_Capture::Entry& entry : log.entries()) {
        count += entry.priority == priority && entry.message == text ? 1 : 0;
    }
    return count;
}

// Whether the terminal's exclusive mode is as expected. The emulator the armhf suite runs under
// does not pass this query through (ENOSYS): there the native build checks it.
::testing::AssertionResult exclusiveIs(int fd, bool expected)
{
    // Starts at -1 so that a query which fills nothing is not read as "not exclusive".
    int flag = -1;
    if (ioctl(fd, TIOCGEXCL, &flag) != 0) {
        if (errno == ENOSYS) {
            // The check passes without telling anything on such a system.
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "TIOCGEXCL: " << std::strerror(errno);
    }
    if ((flag != 0) == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the terminal is " << (flag != 0 ? "" : "not ") << "exclusive";
}

// The log capture is declared first, so it is in place before the modem and any driver built in a
// test body.
class AtCommandTest : public ::testing::Test {
protected:
    Log_Capture log;
    Pty_Modem modem;
    Recording_Sleeper sleeper;
};

} // namespace

TEST_F(AtCommandTest, ConfiguresTheTerminalAsARawLine)
{
    // Start from settings that are wrong in every respect the driver cares about.
    struct termios dirty;
    ASSERT_EQ(tcgetattr(modem.slaveFd(), &dirty), 0);
    cfsetispeed(&dirty, B9600);
    cfsetospeed(&dirty, B9600);
    dirty.c_cflag = (dirty.c_cflag & ~(CSIZE | CLOCAL | CREAD)) | CS7 | PARENB | CSTOPB | CRTSCTS;
    dirty.c_iflag |= IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON;
    dirty.c_oflag |= OPOST;
    dirty.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    ASSERT_EQ(tcsetattr(modem.slaveFd(), TCSANOW, &dirty), 0);

    // The constructor opens and configures the port at once; the settings belong to the terminal,
    // so the test sees them through its own descriptor on the same slave.
    At_Command driver(modem.path(), sleeper, fastTiming());

    struct termios tty;
    ASSERT_EQ(tcgetattr(modem.slaveFd(), &tty), 0);
    EXPECT_EQ(cfgetispeed(&tty), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&tty), static_cast<speed_t>(B115200));
    EXPECT_EQ(tty.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tty.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tty.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tty.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u);
    EXPECT_EQ(tty.c_oflag & OPOST, 0u);
    EXPECT_EQ(tty.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    // VMIN 0 with VTIME 5 makes a read return what has arrived, or nothing after at most half a
    // second, instead of blocking for a byte.
    EXPECT_EQ(tty.c_cc[VMIN], 0);
    EXPECT_EQ(tty.c_cc[VTIME], 5);
    EXPECT_TRUE(exclusiveIs(modem.slaveFd(), true));
    EXPECT_TRUE(log.has(LOG_DEBUG, "Opened " + modem.path()));
}

TEST_F(AtCommandTest, SendsTheCommandAsGivenAndReturnsTheReply)
{
    modem.answer("AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    At_Command driver(modem.path(), sleeper, fastTiming());

    std::string reply;
    ASSERT_EQ(driver.sendCommand("AT+CREG?\r", reply), 0);
    EXPECT_EQ(reply, "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    EXPECT_EQ(modem.received(), std::vector<std::string>{"AT+CREG?\r"});
    ASSERT_EQ(log.traces().size(), 1u);
    // The trace gives the byte count: "\r\n" 2, "+CREG: 0,1" 10, "\r\n\r\n" 4, "OK" 2 and "\r\n" 2
    // make 20.
    EXPECT_EQ(log.traces()[0], "Read 20: \"\r\n+CREG: 0,1\r\n\r\nOK\r\n\"\n");
}

TEST_F(AtCommandTest, ReplyEndsAtTheFirstNulAndAtTheBufferSize)
{
    // The length 11 keeps the NUL inside the string: 2 + 2 + 1 + 4 + 2 bytes.
    modem.answer("AT+A\r", std::string("\r\nOK\0junk\r\n", 11));
    // Far more than one reply can hold; the reply is expected to be cut to at most 1023 bytes of
    // the answer.
    modem.answer("AT+B\r", std::string(3000, 'x'));
    At_Command driver(modem.path(), sleeper, fastTiming());

    std::string reply;
    ASSERT_EQ(driver.sendCommand("AT+A\r", reply), 0);
    EXPECT_EQ(reply, "\r\nOK");

    ASSERT_EQ(driver.sendCommand("AT+B\r", reply), 0);
    EXPECT_FALSE(reply.empty());
    EXPECT_LE(reply.size(), 1023u);
    EXPECT_EQ(reply, std::string(reply.size(), 'x'));
}

TEST_F(AtCommandTest, ReplyInPiecesIsReadUntilItsFinalResultCode)
{
    // Cut where a field is read: the whole reply is the answer, and the next
    // command gets its own.
    struct Case {
        std::string command;
        std::vector<Pty_Modem::Chunk> pieces;
        std::string reply;
    };
    // Each case ends with a whole final line: OK, ERROR, +CME ERROR or +CMS ERROR.
    const std::vector<Case> cases = {
        {"AT+CSQ\r", {{"\r\n+CSQ: 2", 0ms}, {"0,99\r\n\r\nOK\r\n", 60ms}}, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
        {"AT+GSN\r", {{"\r\n86769804123456", 0ms}, {"7\r\n", 30ms}, {"\r\nOK\r\n", 30ms}},
         "\r\n867698041234567\r\n\r\nOK\r\n"},
        {"AT+CFUN=1\r", {{"\r\n", 0ms}, {"+CME ERROR: 3\r\n", 60ms}}, "\r\n+CME ERROR: 3\r\n"},
        {"AT+CMGS\r", {{"\r\n+CMS ", 0ms}, {"ERROR: 500\r\n", 60ms}}, "\r\n+CMS ERROR: 500\r\n"},
        // Echo and an unsolicited line before the answer; "OK" inside a line ends nothing.
        {"AT+COPS?\r", {{"AT+COPS?\r\r\n+CREG: 1\r\n", 0ms}, {"\r\n+COPS: 0,0,\"OK net\"\r\n", 30ms}, {"\r\nERROR\r\n", 30ms}},
         "AT+COPS?\r\r\n+CREG: 1\r\n\r\n+COPS: 0,0,\"OK net\"\r\n\r\nERROR\r\n"},
    };
    for (const Case& c : cases) {
        modem.answer(c.command, c.pieces);
    }
    // A plain AT after each case shows that no piece of the earlier reply is left over for the
    // next command.
    modem.answer("AT\r", "\r\nOK\r\n");
    // The quiet gap and the time limit lie far beyond the pauses between pieces,
    // so a reply ended by its final line is told apart even on a loaded machine.
    At_Command_Timing timing = fastTiming();
    timing.readTimeout = 100ms;
    timing.quietGap = 800ms;
    At_Command driver(modem.path(), sleeper, timing);

    for (const Case& c : cases) {
        std::string reply;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(driver.sendCommand(c.command, reply), 0) << c.command;
        // Under 600 ms proves the reply ended at its final line, not at the 800 ms quiet gap.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms) << "ended by its final line";
        EXPECT_EQ(reply, c.reply) << c.command;
        ASSERT_EQ(driver.sendCommand("AT\r", reply), 0) << c.command;
        EXPECT_EQ(reply, "\r\nOK\r\n") << "after " << c.command;
    }
}

TEST_F(AtCommandTest, ReplyWithoutAFinalResultEndsAtAQuietGapWithinTheTimeLimit)
{
    // Pieces 10 ms apart go on past the limit of 10 reads of 50 ms: the reply
    // ends at the limit with what came; one piece after a quiet gap is not waited for.
    std::vector<Pty_Modem::Chunk> chatter;
    for (int i = 0; i < 100; ++i) {
        chatter.push_back({"x", 10ms});
    }
    // This reply has no final result line, so only the 40 ms quiet gap of fastTiming can end it
    // before the late piece at 700 ms.
    modem.answer("AT+QLTS=1\r", {{"\r\n+QLTS: \"2024/01/05,12:34:56+04,0\"\r\n", 0ms}, {"late", 700ms}});
    modem.answer("AT+CHATTY\r", chatter);

    std::string reply;
    {
        At_Command_Timing timing = fastTiming();
        timing.readTimeout = 100ms; // a limit of 1 s, past the late piece
        At_Command driver(modem.path(), sleeper, timing);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(driver.sendCommand("AT+QLTS=1\r", reply), 0);
        EXPECT_EQ(reply, "\r\n+QLTS: \"2024/01/05,12:34:56+04,0\"\r\n");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
        ASSERT_TRUE(modem.waitForChunksSent(2)); // dropped before the next command
    }

    // A wide quiet gap, so that a loaded machine's late piece does not end the chatter early.
    At_Command_Timing timing = fastTiming();
    timing.readTimeout = 50ms;
    timing.quietGap = 300ms;
    At_Command driver(modem.path(), sleeper, timing);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(driver.sendCommand("AT+CHATTY\r", reply), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // 100 pieces 10 ms apart last about 1 s, longer than the 500 ms limit, so the reply must stop
    // at the limit with between 5 and 99 of them.
    EXPECT_GE(took, 490ms);
    EXPECT_GE(reply.size(), 5u);
    EXPECT_LT(reply.size(), 100u);
    EXPECT_EQ(reply, std::string(reply.size(), 'x'));
}

TEST_F(AtCommandTest, SilentModemFailsAfterTheTimeoutsAndTheNextCommandReopens)
{
    // The answer comes only after 1500 ms, long past the 200 ms limit.
    modem.answer("AT+QENG=\"servingcell\"\r", {{"\r\n+QENG: late\r\n", 1500ms}});
    modem.answer("AT+CSQ\r", "\r\n+CSQ: 20,99\r\n");
    At_Command driver(modem.path(), sleeper, fastTiming());

    // A value set beforehand shows that a timed-out command clears the reply.
    std::string reply = "previous";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.sendCommand("AT+QENG=\"servingcell\"\r", reply), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms) << "10 reads of 20 ms";
    EXPECT_EQ(reply, "");
    EXPECT_EQ(countMessages(log, LOG_DEBUG, "Timeout from read"), 10);
    EXPECT_TRUE(exclusiveIs(modem.slaveFd(), false)) << "a closed port must not keep the terminal exclusive";

    // The late reply arrives while the port is closed; it is not the next answer.
    ASSERT_TRUE(modem.waitForChunksSent(1));
    log.clear();
    ASSERT_EQ(driver.sendCommand("AT+CSQ\r", reply), 0);
    EXPECT_EQ(reply, "\r\n+CSQ: 20,99\r\n");
    // After a failed command the port is closed, and the next command opens it again.
    EXPECT_TRUE(log.has(LOG_DEBUG, "Pts not open. Opening now."));
    EXPECT_TRUE(log.has(LOG_DEBUG, "Opened " + modem.path()));
}

TEST_F(AtCommandTest, EmptyCommandWritesNothingAndWaitsForAReply)
{
    At_Command driver(modem.path(), sleeper, fastTiming());

    std::string reply;
    // Nothing is written, yet the driver still reads for its full limit and fails when no reply
    // comes.
    EXPECT_EQ(driver.sendCommand("", reply), -1);
    EXPECT_FALSE(log.contains("Error from write"));
    EXPECT_EQ(countMessages(log, LOG_DEBUG, "Timeout from read"), 10);
    EXPECT_TRUE(modem.received().empty());
}

TEST_F(AtCommandTest, ModemThatHangsUpIsAReadError)
{
    modem.answer("AT+CSQ\r", {{"\r\n+CSQ: 20,99\r\n", 300ms}});
    At_Command driver(modem.path(), sleeper, fastTiming());
    // Hangs up once the command has arrived, well before the 300 ms answer, so the pending read
    // fails with an input/output error.
    std::thread hangUp([&] {
        while (modem.received().empty()) {
            std::this_thread::sleep_for(1ms);
        }
        modem.hangUp();
    });

    std::string reply = "previous";
    EXPECT_EQ(driver.sendCommand("AT+CSQ\r", reply), -1);
    hangUp.join();
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(log.has(LOG_ERR, "Error from read: -1: Input/output error"));
}

TEST_F(AtCommandTest, MissingDeviceIsRetriedThenEveryCommandTriesAgain)
{
    Temp_Dir dir;
    const std::string path = dir.file("pts1");
    At_Command driver(path, sleeper, fastTiming());

    // With the device missing, the constructor tries 10 times and pauses 1000 ms between attempts.
    ASSERT_EQ(sleeper.pauses().size(), 10u);
    EXPECT_EQ(sleeper.pauses().front(), 1000ms);
    // The retry number counts down from 9 to 0 in the log.
    for (int retry = 9; retry >= 0; --retry) {
        EXPECT_TRUE(log.has(LOG_DEBUG, "Failed to open pts <" + path + ">, retry <" +
                                           std::to_string(retry) + ">, errno <2>."));
    }
    EXPECT_TRUE(log.has(LOG_ERR, "Error opening " + path + ": No such file or directory"));

    log.clear();
    std::string reply = "previous";
    // The command opens again with another 10 pauses, then writes to a descriptor that is not
    // open: errno 9 (EBADF), and the reply keeps its old value, unlike a timed-out read.
    EXPECT_EQ(driver.sendCommand("AT\r", reply), -1);
    EXPECT_EQ(reply, "previous");
    EXPECT_EQ(sleeper.pauses().size(), 20u);
    EXPECT_TRUE(log.has(LOG_DEBUG, "Pts not open. Opening now."));
    EXPECT_TRUE(log.has(LOG_ERR, "Error from write: -1, 9"));
}

TEST_F(AtCommandTest, DeviceThatAppearsDuringTheRetriesIsOpened)
{
    Temp_Dir dir;
    const std::string path = dir.file("pts1");
    // The link appears during the third pause, so the fourth attempt succeeds: three failures log
    // retries 9, 8 and 7.
    sleeper.onPause = [&](size_t pause) {
        if (pause == 3) {
            ASSERT_EQ(symlink(modem.path().c_str(), path.c_str()), 0);
        }
    };
    modem.answer("AT\r", "\r\nOK\r\n");
    At_Command driver(path, sleeper, fastTiming());

    EXPECT_EQ(sleeper.pauses().size(), 3u);
    EXPECT_TRUE(log.has(LOG_DEBUG, "Failed to open pts <" + path + ">, retry <7>, errno <2>."));
    EXPECT_TRUE(log.has(LOG_DEBUG, "Opened " + path));
    std::string reply;
    EXPECT_EQ(driver.sendCommand("AT\r", reply), 0);
    EXPECT_EQ(reply, "\r\nOK\r\n");
}

TEST_F(AtCommandTest, CommandsFromSeveralThreadsNeverReadEachOthersReplies)
{
    modem.answer("AT+A\r", "\r\n+A: 1\r\n\r\nOK\r\n");
    modem.answer("AT+B\r", "\r\n+B: 2\r\n\r\nOK\r\n");
    At_Command driver(modem.path(), sleeper, fastTiming());

    // Each thread checks 25 replies; a reply meant for the other thread counts as wrong.
    auto ask = [&driver](const std::string& command, const std::string& expected, int& wrong) {
        for (int round = 0; round < 25; ++round) {
            std::string reply;
            if (driver.sendCommand(command, reply) != 0 || reply != expected) {
                ++wrong;
            }
        }
    };
    int wrongA = 0;
    int wrongB = 0;
    std::thread a(ask, "AT+A\r", "\r\n+A: 1\r\n\r\nOK\r\n", std::ref(wrongA));
    std::thread b(ask, "AT+B\r", "\r\n+B: 2\r\n\r\nOK\r\n", std::ref(wrongB));
    a.join();
    b.join();
    EXPECT_EQ(wrongA, 0);
    EXPECT_EQ(wrongB, 0);
}

TEST_F(AtCommandTest, CommandsThatNoOneTakesNeverPileUpUntilAWriteBlocks)
{
    // A multiplexer that hangs keeps its end of the terminal open but takes
    // nothing: the driver, and every thread waiting for it, must not block.
    int master = -1;
    int slave = -1;
    char name[128] = {};
    // A terminal pair of the test's own that no thread reads, so the master side takes nothing the
    // driver writes.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct termios raw;
    ASSERT_EQ(tcgetattr(master, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &raw), 0);

    At_Command_Timing timing;
    // One read of 1 ms per command, so commands follow each other quickly and their 1001-byte
    // writes accumulate.
    timing.readTimeout = 1ms;
    timing.readTimeouts = 1;
    At_Command driver(name, sleeper, timing);
    auto sending = std::async(std::launch::async, [&driver] {
        const std::string command = std::string(1000, 'A') + "\r";
        for (int round = 0; round < 100; ++round) {
            std::string reply;
            (void)driver.sendCommand(command, reply);
        }
    });
    const bool finished = sending.wait_for(10s) == std::future_status::ready;
    if (!finished) {
        ::close(master); // fails the blocked write, so the thread can end
        master = -1;
    }
    // get rethrows anything the sending thread threw.
    sending.get();
    EXPECT_TRUE(finished) << "a write blocked on commands the other end never took";
    if (master >= 0) {
        ::close(master);
    }
    ::close(slave);
}
