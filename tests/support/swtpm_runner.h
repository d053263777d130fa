#pragma once
// A software TPM for one test (or one sandbox): swtpm in character-device mode
// serving the master side of a fresh pseudo-terminal, its state in a temp
// directory, stopped by its pid when the runner goes away. The code under test
// opens devicePath() through the same device TCTI as the board's "/dev/tpm0".
// Usable outside a test: the constructor throws std::runtime_error when swtpm
// cannot start.

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

class Swtpm_Runner {
public:
    Swtpm_Runner();
    ~Swtpm_Runner();
    Swtpm_Runner(const Swtpm_Runner&) = delete;
    Swtpm_Runner& operator=(const Swtpm_Runner&) = delete;

    // The pseudo-terminal's slave, e.g. "/dev/pts/3".
    const std::string& devicePath() const { return slavePath_; }
    pid_t pid() const { return pid_; }

    // Stops swtpm (SIGTERM, waited for); its state stays in the temp directory.
    void stop();

private:
    void openTerminal();
    void launch();

    Temp_Dir state_;
    int master_ = -1;
    int slave_ = -1; // kept open so the master never sees the last close of the slave
    std::string slavePath_;
    pid_t pid_ = -1;
};

// Empty when swtpm can serve the tests here; otherwise why not (not installed,
// or the tests run under user-mode emulation).
const std::string& whySwtpmCannotRun();

#define SKIP_UNLESS_SWTPM_RUNS()                        \
    do {                                                \
        const std::string& whyNot = whySwtpmCannotRun(); \
        if (!whyNot.empty()) {                          \
            GTEST_SKIP() << whyNot;                     \
        }                                               \
    } while (false)
