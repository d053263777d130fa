#pragma once
// What the network classes need of the board besides their collaborators: the
// shell, the sleeper, the directory that board files (/sys, /proc, /tmp) are
// found under ("" on the board, a temp directory in tests) and whether the
// process runs as root.

#include <string>
#include <unistd.h>

#include "foundation/command_runner.h"
#include "foundation/sleeper.h"

struct System_Access {
    Command_Runner_Iface* commands = &defaultCommandRunner();
    Sleeper_Iface* sleeper = &defaultSleeper();
    std::string root;
    bool superuser = ::geteuid() == 0;

    // Where the board file at an absolute path is found.
    std::string path(const std::string& boardPath) const { return root + boardPath; }
};
