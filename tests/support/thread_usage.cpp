/*
 * Walks /proc/self/task and keeps the threads whose comm equals name. For each one it adds utime
 * plus stime from stat, converted from clock ticks to milliseconds, and the
 * voluntary_ctxt_switches count from status.
 */
#include "tests/support/thread_usage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

Thread_Usage threadUsage(const std::string& name)
{
    Thread_Usage usage;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        // The kernel truncates comm to 15 characters, so a longer name never matches here.
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        ++usage.threads;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // The fields after the name: state is the first, utime the 12th, stime the 13th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        const long ticks = std::stol(field.at(11)) + std::stol(field.at(12));
        // Multiplying before dividing keeps fractions of a second. For example, 250 ticks at 100
        // ticks per second gives 2500 ms.
        usage.cpu += std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                usage.wakeups += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return usage;
}
