#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/board_programs.h"

namespace {

struct Run_Result {
    int exitCode = -1;
    std::string output;
};

// Runs the service's binary with the given arguments and collects its standard output.
Run_Result runTelemetryApp(const std::string& arguments)
{
    Run_Result result;
    const std::string command = std::string("'") + TELEMETRY_APP_PATH + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

} // namespace

// The shipped binary hands its command line to the version and help answers and exits.
TEST(TelemetryAppBinary, AnswersVersionAndHelp)
{
    SKIP_UNLESS_BOARD_PROGRAMS_RUN();

    const Run_Result version = runTelemetryApp("-v");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.substr(0, version.output.find('\n')), "0.6.16.236");

    const Run_Result help = runTelemetryApp("-h");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("Telemetry app, version 0.6.16.236\n", 0), 0u);
}
