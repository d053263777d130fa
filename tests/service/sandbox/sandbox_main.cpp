// The sandbox test's own entry point: before anything else (no thread may
// exist for a new user namespace) the process enters the sandbox's
// namespaces, where the tests run as pid 1; every process started there dies
// with it. The host clock must be out of reach there before anything starts.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "tests/service/sandbox/service_sandbox.h"
#include "tests/support/board_programs.h"

namespace {

bool listingOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string why = whyBoardProgramsCannotRun();
    if (why.empty() && listingOnly(argc, argv)) {
        why = "listing only";
    }
    if (why.empty() && geteuid() != 0) {
        why = "needs root, to write the id maps of a new user namespace";
    }
    if (why.empty()) {
        int status = 0;
        if (!Service_Sandbox::enter(status, why) && why.empty()) {
            return status;
        }
        if (why.empty()) {
            if (!Service_Sandbox::hostClockIsOutOfReach()) {
                std::cerr << "STOPPED: clock_settime did not fail with EPERM inside the sandbox; "
                             "the service could set the host clock, so nothing is started\n";
                return 1;
            }
            Service_Sandbox::inside = true;
        }
    }
    Service_Sandbox::whyNot = why;
    return RUN_ALL_TESTS();
}
