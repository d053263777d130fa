/*
 * Runs shell commands through std::system, with one shared process-wide runner.
 */
#include "foundation/command_runner.h"

#include <cstdlib>

int System_Command_Runner::run(const std::string& command)
{
    return std::system(command.c_str());
}

Command_Runner_Iface& defaultCommandRunner()
{
    static System_Command_Runner runner;
    return runner;
}
