#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include "app/daemon.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs body in a forked child (process-wide effects such as fcntl locks and
// capabilities stay out of the test process) and returns its exit status, or
// -1 when it did not exit normally.
int inChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The hexadecimal value of a "Cap...:" line of /proc/self/status.
std::string capabilityLine(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
        }
    }
    return "";
}

int failingSetProc(cap_t)
{
    errno = EPERM;
    return -1;
}

// Fails only the first call: the wanted set is refused, clearing works.
int failFirstSetProc(cap_t caps)
{
    static int calls = 0;
    return ++calls == 1 ? failingSetProc(caps) : cap_set_proc(caps);
}

} // namespace

// Numbers only, collected before anything is closed; the directory's own
// descriptor, ".", ".." and other names never reach close().
TEST(Daemon, DescriptorsAreCollectedFromTheDirectoryListing)
{
    Temp_Dir dir;
    for (const char* name : {"0", "1003", "1017", "abc", "4x"}) {
        dir.write(std::string("fd/") + name, "");
    }
    std::vector<int> listed = descriptorsToClose(dir.file("fd"));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<int>{0, 1003, 1017}));
    EXPECT_TRUE(descriptorsToClose(dir.file("missing")).empty());

    // On the live directory the listing's own descriptor is left out and every
    // listed one is open at the time of the listing.
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open, 0);
    const std::vector<int> own = descriptorsToClose("/proc/self/fd");
    EXPECT_NE(std::find(own.begin(), own.end(), open), own.end());
    for (const int fd : own) {
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;
    }
    close(open);
}

TEST(Daemon, PidFileHoldsThePidWithOneNulAndStaysLocked)
{
    Log_Capture capture;
    Temp_Dir dir;
    const std::string path = dir.file("telemetry_app.pid");
    dir.write("telemetry_app.pid", "a much longer earlier content");

    // Read through the locked descriptor itself: closing any other descriptor
    // of the file would release this process's lock.
    const int fd = lockPidFile(path, 4242);
    ASSERT_GE(fd, 0);
    const auto content = [fd] {
        char buffer[64];
        const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
        return std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    };
    EXPECT_EQ(content(), std::string("4242\0", 5));

    // A second process cannot take it and leaves the content alone; fcntl locks
    // belong to processes, so the attempt comes from a child.
    const int second = inChild([&] {
        Log_Capture childCapture;
        const bool refused = lockPidFile(path, 999) == -1;
        const bool logged =
            childCapture.has(LOG_ERR, "could not start telemetry app, another process is already running");
        return refused && logged ? 0 : 1;
    });
    EXPECT_EQ(second, 0);
    EXPECT_EQ(content(), std::string("4242\0", 5));
    close(fd);

    // Created with mode 0644 whatever the umask (the daemon runs with umask 0).
    const std::string fresh = dir.file("fresh.pid");
    const mode_t previous = umask(0);
    const int freshFd = lockPidFile(fresh, 7);
    umask(previous);
    ASSERT_GE(freshFd, 0);
    struct stat info {};
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    close(freshFd);

    EXPECT_EQ(lockPidFile(dir.file("no/such/dir.pid"), 1), -1);
    EXPECT_TRUE(capture.contains("could not open pidfile '" + dir.file("no/such/dir.pid") + "', "));
}

// Root keeps CAP_SYS_TIME alone; a refused set falls back to no capability at
// all; if even that is refused the process stops instead of keeping root's.
TEST(Daemon, CapabilitiesAreDroppedOrTheProcessStops)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root's capabilities to drop";
    }
    EXPECT_EQ(inChild([] {
                  if (dropCapabilities() != 0) {
                      return 1;
                  }
                  const bool onlySysTime = capabilityLine("CapEff") == "0000000002000000" &&
                                           capabilityLine("CapPrm") == "0000000002000000" &&
                                           capabilityLine("CapInh") == "0000000000000000";
                  return onlySysTime ? 0 : 2;
              }),
              0);

    EXPECT_EQ(inChild([] {
                  Log_Capture capture;
                  if (dropCapabilities(failFirstSetProc) != -1 || !capture.has(LOG_ERR, "can't set caps")) {
                      return 1;
                  }
                  const bool none = capabilityLine("CapEff") == "0000000000000000" &&
                                    capabilityLine("CapPrm") == "0000000000000000";
                  return none ? 0 : 2;
              }),
              0);

    EXPECT_EQ(inChild([] {
                  Log_Capture capture;
                  dropCapabilities(failingSetProc);
                  return 0; // not reached: the process exits 1
              }),
              1);
}
