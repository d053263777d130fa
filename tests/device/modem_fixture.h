#pragma once
// A modem-facing class under test talks through the real AT driver to the pty
// modem simulator; a modem that stays silent costs about a third of a second.

#include <gtest/gtest.h>

#include "device/at_command.h"
#include "tests/support/log_capture.h"
#include "tests/support/pty_modem.h"

inline At_Command_Timing quickModemTiming()
{
    At_Command_Timing timing;
    timing.readTimeout = std::chrono::milliseconds(30);
    timing.quietGap = std::chrono::milliseconds(30);
    return timing;
}

class Modem_Fixture : public ::testing::Test {
protected:
    Log_Capture log;
    Pty_Modem modem;
    At_Command driver{modem.path(), defaultSleeper(), quickModemTiming()};
};
