#pragma once
// Turning the started process into the service's daemon: a session of its own
// with no terminal, a locked pid file, the service user and group, and only
// the capability to set the clock.

#include <string>
#include <vector>

#include <sys/capability.h>
#include <sys/types.h>

// The user and supplementary group the service runs as.
constexpr const char* kServiceUser = "nelo";
constexpr const char* kServiceGroup = "i2c";

// Blocks SIGUSR1, forks (the parent exits 0), starts a session, closes every
// inherited descriptor, logs to syslog (LOG_LOCAL0), locks the pid file and
// changes to the service user. Exits 1 on the fatal failures; otherwise
// returns dropCapabilities' result.
int daemonize();

// The library call that installs a capability state (a test makes it fail).
using Cap_Set_Proc = int (*)(cap_t);

// Keeps CAP_SYS_TIME (effective and permitted) and nothing else: 0, or -1 on
// the first failing step. After any failure every capability is cleared; if
// even that fails the process logs and exits 1 rather than run on with root's.
int dropCapabilities(Cap_Set_Proc setProc = cap_set_proc);

// The descriptor numbers listed in fdDirectory ("/proc/self/fd"), collected
// before any is closed; the directory's own descriptor and names that are
// not numbers are left out.
std::vector<int> descriptorsToClose(const std::string& fdDirectory);

// Opens path (created 0644), write-locks the whole file, truncates it and
// writes pid in decimal with one NUL byte. The open descriptor (kept for the
// life of the process), or -1 after logging why; the file is left as it was
// when another process holds the lock.
int lockPidFile(const std::string& path, pid_t pid);
