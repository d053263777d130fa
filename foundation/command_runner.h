#pragma once
// Shell commands (network and system set-up) go through a runner, so tests can
// record the exact command lines instead of running them.

#include <string>

class Command_Runner_Iface {
public:
    virtual ~Command_Runner_Iface() = default;
    // Runs one shell command line; returns the status as system() gives it.
    virtual int run(const std::string& command) = 0;
};

class System_Command_Runner : public Command_Runner_Iface {
public:
    int run(const std::string& command) override;
};

// The process-wide production runner.
Command_Runner_Iface& defaultCommandRunner();
