// scripts/demo.sh's program stopped as a service manager, `timeout`, a closed
// terminal or the kernel stops it: nothing it started outlives it (the
// service, the broker, the TPM simulator, the sandbox's own processes). The
// test becomes the subreaper of what the demo starts, so anything left would
// be re-parented to it, where it is found and stopped by its pid.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_programs.h"

using namespace std::chrono_literals;

namespace {

// Starts the demo for long enough with its output on a pipe; its pid.
pid_t startDemo(int& output)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t demo = fork();
    if (demo == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        char seconds[] = "600";
        char* const argv[] = {const_cast<char*>(SERVICE_DEMO_PATH), seconds, nullptr};
        execv(SERVICE_DEMO_PATH, argv);
        _exit(127);
    }
    close(fds[1]);
    output = fds[0];
    return demo;
}

// Reads the demo's output until a line holds text, it ends, or timeout passes.
bool readUntil(int output, const std::string& text, std::string& seen, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (seen.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{output, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// This process's children, by pid, with their names: what remains of the demo.
std::vector<std::string> children()
{
    std::vector<std::string> found;
    const std::string self = std::to_string(getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        std::ifstream status(entry.path() / "status");
        std::string line;
        std::string name;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                name = line.substr(6);
            } else if (line == "PPid:\t" + self) {
                found.push_back(pid + " " + name);
            }
        }
    }
    return found;
}

// Reaps ended children until none is left or timeout passes; true when none is.
bool noChildLeft(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
        if (reaped < 0 && errno == ECHILD) {
            return true;
        }
        if (reaped == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
}

// Stops whatever is left, each by its pid, and reaps it.
void stopLeftovers()
{
    for (const std::string& child : children()) {
        kill(std::stoi(child), SIGKILL);
    }
    noChildLeft(10s);
}

} // namespace

TEST(DemoStop, NothingOutlivesTheDemoHoweverItIsStopped)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "the demo runs as root: it writes the id maps of a new user namespace";
    }
    SKIP_UNLESS_BOARD_PROGRAMS_RUN();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    for (const int signal : {SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        int output = -1;
        const pid_t demo = startDemo(output);
        ASSERT_GT(demo, 0);
        std::string seen;
        const bool running = readUntil(output, "telemetry_app runs as pid", seen, 60s);
        if (!running && seen.find("cannot create user, mount, network and pid namespaces") != std::string::npos) {
            close(output);
            stopLeftovers();
            GTEST_SKIP() << seen;
        }
        EXPECT_TRUE(running) << seen;

        ASSERT_EQ(kill(demo, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(demo, &status, 0), demo);
        close(output);
        const bool clean = noChildLeft(10s);
        EXPECT_TRUE(clean) << "left running: " << testing::PrintToString(children());
        if (!clean) {
            stopLeftovers();
        }
    }
}
