#pragma once
// The board as the shipped program sees it, built inside the test's own
// namespaces (see sandbox_main.cpp): tmpfs over every production path the
// service writes, a /dev with a fresh pseudo-terminal instance (pts/0 behind
// /dev/tpm0, pts/1 the modem) and a syslog socket, generated users and host
// names, board commands as recording stubs on the standard PATH, loopback up.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class Service_Sandbox {
public:
    // True in the sandbox's pid 1; otherwise whyNot says why the tests skip.
    static bool inside;
    static std::string whyNot;

    static constexpr const char* kProgram = "/mnt/rig/telemetry_app";
    static constexpr const char* kCommandLog = "/mnt/rig/commands.log";
    static constexpr const char* kServiceUser = "nelo";
    static constexpr uid_t kServiceUid = 4242;
    static constexpr gid_t kServiceGid = 4242;
    static constexpr gid_t kI2cGid = 4243;

    // Forks into new user, mount, network, pid, UTS and IPC namespaces (the
    // root parent writes "0 0 65536" id maps). True in the sandbox's pid 1;
    // false in the starting process, with pid 1's exit status in status, or
    // with why when the namespaces cannot be made here. Call before any
    // thread exists.
    static bool enter(int& status, std::string& why);
    // True when setting the clock fails with EPERM, as it must inside: the
    // kernel checks CAP_SYS_TIME in the initial user namespace.
    static bool hostClockIsOutOfReach();

    // Builds it all; throws std::runtime_error naming the step that failed.
    // Must run before any other thread of the test starts.
    Service_Sandbox();

    // Starts the program as the board's init would: no argument, only the
    // standard PATH. Returns the exit status of the started process.
    static int startService();
    // The pid in the pid file, waiting up to timeout for it; -1 when none.
    static pid_t waitForPidFile(std::chrono::milliseconds timeout, std::string& raw);
    // Reaps children that have ended (the sandbox is everyone's parent
    // here), waiting up to timeout for one that is not in keep; its pid and
    // exit status, or -1.
    static pid_t reapOne(std::chrono::milliseconds timeout, int& status);
    // Sends SIGUSR1 with value to pid, from a child running as the service
    // user when root's own signal is refused; 0 or an errno.
    static int queueSignal(pid_t pid, int value);
    // Stops pid with SIGTERM and reaps it; its wait status.
    static int terminate(pid_t pid);

    // The recorded board command lines, in order.
    static std::vector<std::string> commands();
    // One "Name:\tvalue" line of /proc/<pid>/status.
    static std::string processStatus(pid_t pid, const std::string& name);

    // The host names of the primary hub, the secondary hub and the
    // provisioning service, at these addresses.
    static void writeHosts(const std::vector<std::string>& addresses);
    static void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
    static std::string readFile(const std::string& path);
};
