/*
 * Tests Gpio_Hw against a fake board directory tree. Construction exports the pin when its value
 * file is missing, has the sysfs files' owner changed through sudo commands when not running as
 * root, writes the direction and logs each failure. configure, setValue and getValue then act on
 * the pin's files, returning -1 on failure.
 */
#include "device/gpio_hw.h"

#include <filesystem>
#include <syslog.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/device/fake_board.h"
#include "tests/support/log_capture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct GpioHw : ::testing::Test {
    // An exported-looking pin directory without its files yet, as the kernel
    // leaves it until the export is written.
    void makePinDirectory(int pin)
    {
        std::filesystem::create_directories(board.path("/sys/class/gpio/gpio" + std::to_string(pin)));
    }

    Fake_Board board;
    Log_Capture logs;
};

} // namespace

TEST_F(GpioHw, NewPinIsExportedAndMadeAnOutputWithTheFilesHandedToTheServiceUser)
{
    board.writeFile("/sys/class/gpio/export", "");
    makePinDirectory(28);

    // access(false) runs as non-root, so the ownership commands appear as events. The export
    // receives "28", but the value file is never created: opening it fails and is logged, yet
    // construction completes.
    Gpio_Hw pin(28, true, board.access(false));

    EXPECT_THAT(board.events, ElementsAre("sudo /usr/bin/chown nelo /sys/class/gpio/export",
                                          "sudo /usr/bin/chown nelo /sys/class/gpio/gpio28/direction",
                                          "sudo /usr/bin/chown nelo /sys/class/gpio/gpio28/value"));
    EXPECT_EQ("28", board.readFile("/sys/class/gpio/export"));
    EXPECT_EQ("out", board.readFile("/sys/class/gpio/gpio28/direction"));
    EXPECT_TRUE(logs.has(LOG_ERR, "File failed to open. <" + board.path("/sys/class/gpio") + "/gpio28/value>"));
}

TEST_F(GpioHw, ExportedPinKeepsItsDirectionAndRootRunsNoCommand)
{
    board.writeFile("/sys/class/gpio/export", "");
    board.writeFile("/sys/class/gpio/gpio58/value", "0\n");
    board.writeFile("/sys/class/gpio/gpio58/direction", "in\n");

    // An existing value file counts as already exported. Nothing is written to the export, the
    // "in" direction is kept even though an output was requested, and root needs no ownership
    // commands.
    Gpio_Hw pin(58, true, board.access(true));

    EXPECT_THAT(board.events, IsEmpty());
    EXPECT_EQ("", board.readFile("/sys/class/gpio/export"));
    EXPECT_EQ("in\n", board.readFile("/sys/class/gpio/gpio58/direction"));
    EXPECT_EQ(0, pin.configure(false));
}

TEST_F(GpioHw, ConfigurationFailuresAreReportedAndLaterWritesFail)
{
    // No GPIO directory at all: the export cannot be written.
    Gpio_Hw noExport(59, true, board.access());
    EXPECT_TRUE(logs.has(LOG_ERR, "Failed to write pin <59> export."));
    // After a failed export, both configure and setValue return -1.
    EXPECT_EQ(-1, noExport.configure(true));
    EXPECT_EQ(-1, noExport.setValue(true));
    EXPECT_TRUE(logs.has(LOG_ERR, "Failed to write pin <59>."));

    // The export is written but the kernel made no pin directory.
    board.writeFile("/sys/class/gpio/export", "");
    logs.clear();
    // The export is still written ("60") even though writing the direction then fails.
    Gpio_Hw noDirection(60, false, board.access());
    EXPECT_EQ("60", board.readFile("/sys/class/gpio/export"));
    EXPECT_TRUE(logs.has(LOG_ERR, "Failed to write pin <60> direction."));
}

TEST_F(GpioHw, ValueIsWrittenWithoutNewline)
{
    board.writeFile("/sys/class/gpio/gpio28/value", "");
    board.writeFile("/sys/class/gpio/gpio28/direction", "out\n");
    Gpio_Hw pin(28, true, board.access());

    EXPECT_EQ(0, pin.setValue(true));
    EXPECT_EQ(0, pin.setValue(false));
    // The two writes end up one after the other, as "10": each value is written as a single
    // character with no newline and no truncation between writes.
    EXPECT_EQ("10", board.readFile("/sys/class/gpio/gpio28/value"));
}

TEST_F(GpioHw, ValueIsReadAsZeroOneOrFailure)
{
    board.writeFile("/sys/class/gpio/gpio28/direction", "out\n");
    Gpio_Hw pin(28, true, board.access());

    const struct {
        const char* content;
        int expected;
    } cases[] = {{"0\n", 0}, {"1\n", 1}, {"1", 1}, {"2\n", -1}, {"", -1}};
    for (const auto& c : cases) {
        board.writeFile("/sys/class/gpio/gpio28/value", c.content);
        EXPECT_EQ(c.expected, pin.getValue()) << c.content;
    }
    EXPECT_TRUE(logs.has(LOG_ERR, "Pin <28>, unknown characters <2>."));
    EXPECT_TRUE(logs.has(LOG_ERR, "Pin <28>, unknown characters <>."));

    board.removeFile("/sys/class/gpio/gpio28/value");
    // A missing value file also gives -1, with a log line of its own.
    EXPECT_EQ(-1, pin.getValue());
    EXPECT_TRUE(logs.has(LOG_ERR, "Failed to read pin <28>."));
}
