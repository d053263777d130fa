/*
 * Runs swtpm as a child process serving a TPM on a pseudo-terminal made here, and stops it again.
 * The constructor calls openTerminal, which makes a raw master/slave pair. It then calls launch,
 * which spawns swtpm with the master as descriptor 3 and waits for its pid file. A failure in
 * launch stops the child and closes both sides before rethrowing. stop() serves the destructor and
 * tests alike and does nothing once pid_ is -1.
 */
#include "tests/support/swtpm_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/board_programs.h"

extern char** environ;

namespace {

constexpr const char* kSwtpm = "/usr/bin/swtpm";
// The descriptor number swtpm finds the terminal's master under.
constexpr int kChildTerminalFd = 3;

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        // ECHILD means the child was already reaped, which also counts as ended.
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

Swtpm_Runner::Swtpm_Runner()
{
    openTerminal();
    try {
        launch();
    } catch (...) {
        // stop() may find a running child here, because launch throws on its start time-out with
        // pid_ still set.
        stop();
        close(slave_);
        close(master_);
        throw;
    }
}

Swtpm_Runner::~Swtpm_Runner()
{
    stop();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

void Swtpm_Runner::openTerminal()
{
    // O_NOCTTY keeps the test process from taking this terminal as its controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        if (master_ >= 0) close(master_);
        throw std::runtime_error("cannot open a pseudo-terminal for swtpm");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        throw std::runtime_error("cannot name the pseudo-terminal for swtpm");
    }
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) {
        if (slave_ >= 0) close(slave_);
        close(master_);
        throw std::runtime_error("cannot open " + slavePath_);
    }
    // TPM commands are binary: no echo, no line editing, no translation.
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
}

void Swtpm_Runner::launch()
{
    const std::string pidFile = state_.file("swtpm.pid");
    const std::string logFile = state_.file("swtpm.log");
    std::vector<std::string> args{"swtpm",
                                  "chardev",
                                  "--tpm2",
                                  "--fd",
                                  std::to_string(kChildTerminalFd),
                                  "--tpmstate",
                                  "dir=" + state_.path(),
                                  "--pid",
                                  "file=" + pidFile,
                                  "--log",
                                  "file=" + logFile,
                                  "--flags",
                                  "not-need-init,startup-clear"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2's copy does not carry FD_CLOEXEC, so swtpm keeps the master open as descriptor 3 after
    // exec while master_ itself stays close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, master_, kChildTerminalFd);
    // posix_spawn returns an error number rather than setting errno; on failure pid_ is reset so
    // that stop() has nothing to signal.
    const int rc = posix_spawn(&pid_, kSwtpm, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot run " + std::string(kSwtpm));
    }
    // Ready once it has written its pid file (after opening its state).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(pidFile.c_str(), F_OK) != 0) {
        // A child that ended before writing its pid file is reaped here, and its log becomes the
        // error text.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("swtpm ended at start: " + state_.read("swtpm.log"));
        }
        if (std::chrono::steady_clock::now() > end) {
            throw std::runtime_error("swtpm did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Swtpm_Runner::stop()
{
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // After SIGTERM it waits up to five seconds, then sends SIGKILL and waits again; pid_ is
    // cleared either way.
    if (!waitForExit(pid_, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitForExit(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
}

const std::string& whySwtpmCannotRun()
{
    // The static local is initialised only on the first call, so every later call returns the same
    // text without checking again.
    static const std::string why = [] {
        if (!whyBoardProgramsCannotRun().empty()) {
            return std::string("needs swtpm and tpm2-tss's device transport natively; under "
                               "user-mode emulation the TPM tests run in the native build only");
        }
        if (access(kSwtpm, X_OK) != 0) {
            return std::string("swtpm is not installed (scripts/setup.sh installs it)");
        }
        return std::string();
    }();
    return why;
}
