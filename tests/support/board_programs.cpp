#include "tests/support/board_programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// The path of this test program, as the emulator reports it when there is one.
std::string ownPath()
{
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<size_t>(length)) : std::string();
}

// Executes the test program at path in a child, asked to list no test, and reports the exec
// error, or 0 once the exec went through (the close-on-exec pipe then reads end of file). The
// child is stopped at once either way.
int execError(const std::string& path)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        if (devNull >= 0) {
            close(devNull);
        }
        return error;
    }
    if (child == 0) {
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        char listNothing[] = "--gtest_list_tests";
        char matchNothing[] = "--gtest_filter=-*";
        char* const argv[] = {const_cast<char*>(path.c_str()), listNothing, matchNothing, nullptr};
        execv(path.c_str(), argv);
        const int error = errno;
        (void)!write(fds[1], &error, sizeof error);
        _exit(127);
    }
    close(fds[1]);
    if (devNull >= 0) {
        close(devNull);
    }
    int error = 0;
    ssize_t got;
    do {
        got = read(fds[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got != static_cast<ssize_t>(sizeof error)) {
        error = 0;
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
}

std::string probe()
{
    const std::string path = ownPath();
    if (path.empty()) {
        return "cannot tell where this test program is, to start a program of its architecture";
    }
    const int error = execError(path);
    if (error == 0) {
        return "";
    }
    return "starts a program of the board's architecture as a child, which cannot run here (" +
           std::string(std::strerror(error)) +
           "; under user-mode emulation only the test itself is emulated); runs in the native build";
}

} // namespace

const std::string& whyBoardProgramsCannotRun()
{
    static const std::string why = probe();
    return why;
}
