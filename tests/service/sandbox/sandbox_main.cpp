// The sandbox test's own entry point: before anything else (no thread may
// exist for a new user namespace) the process forks into new user, mount,
// network, pid, UTS and IPC namespaces, where the tests run as pid 1; every
// process started there dies with it. The root parent writes the id maps.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "tests/service/sandbox/service_sandbox.h"
#include "tests/support/board_programs.h"

namespace {

bool writeText(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.c_str(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

int exitStatus(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Forks the namespaced child. Returns true in the sandbox's pid 1; in the
// starting process returns false with the tests' exit status in status, or
// with why when the namespaces cannot be made here.
bool enterNamespaces(int& status, std::string& why)
{
    int ready[2];
    int mapped[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(mapped, O_CLOEXEC) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        why = std::string("cannot fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        int error = 0;
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWUTS | CLONE_NEWIPC) != 0) {
            error = errno;
        }
        (void)!write(ready[1], &error, sizeof error);
        if (error != 0) {
            _exit(0);
        }
        char go = 0;
        if (read(mapped[0], &go, 1) != 1 || go != 'm') {
            _exit(1);
        }
        const pid_t init = fork();
        if (init == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            return true;
        }
        _exit(init < 0 ? 1 : exitStatus(init));
    }
    int error = 0;
    if (read(ready[0], &error, sizeof error) != static_cast<ssize_t>(sizeof error) || error != 0) {
        why = std::string("cannot create user, mount, network and pid namespaces here: ") + std::strerror(error);
        exitStatus(child);
        return false;
    }
    // Root inside maps to root outside; its capabilities still reach no host resource.
    const std::string proc = "/proc/" + std::to_string(child);
    const bool maps = writeText(proc + "/uid_map", "0 0 65536\n") && writeText(proc + "/gid_map", "0 0 65536\n");
    (void)!write(mapped[1], maps ? "m" : "x", 1);
    status = exitStatus(child);
    if (!maps) {
        why = "cannot write the id maps of the new user namespace";
        return false;
    }
    return false;
}

// The host clock must be out of reach before anything starts: the kernel
// checks CAP_SYS_TIME in the initial user namespace, so root here fails.
bool hostClockIsOutOfReach()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return clock_settime(CLOCK_REALTIME, &now) != 0 && errno == EPERM;
}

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
        if (!enterNamespaces(status, why) && why.empty()) {
            return status;
        }
        if (why.empty()) {
            if (!hostClockIsOutOfReach()) {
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
