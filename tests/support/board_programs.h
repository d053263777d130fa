#pragma once
// A test that starts a program built for the board's architecture as a child (the service's own
// binary, say) cannot do so in the armhf build's suite: that suite runs under user-mode
// emulation, and the kernel refuses to execute a board program started from it. Such a test
// begins with SKIP_UNLESS_BOARD_PROGRAMS_RUN(): skipped there with the reason, run natively.

#include <gtest/gtest.h>

#include <string>

// Empty when a program of the architecture these tests are built for starts as a child;
// otherwise why it does not. Probed once, by executing this test program itself.
const std::string& whyBoardProgramsCannotRun();

#define SKIP_UNLESS_BOARD_PROGRAMS_RUN()                           \
    do {                                                           \
        const std::string& whyNot = whyBoardProgramsCannotRun();   \
        if (!whyNot.empty()) {                                     \
            GTEST_SKIP() << whyNot;                                \
        }                                                          \
    } while (false)
