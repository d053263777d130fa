#include "app/daemon.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "foundation/logger.h"
#include "foundation/platform.h"

namespace {

// SECBIT_KEEP_CAPS and SECBIT_KEEP_CAPS_LOCKED: the permitted set survives
// the change from root to the service user, and that cannot be undone.
constexpr unsigned long kKeepCapsLocked = 0x30;

[[noreturn]] void fail(const char* format, int error)
{
    logMessage(LOG_ERR, format, std::strerror(error));
    std::exit(1);
}

void closeInheritedDescriptors()
{
    closelog();
    for (const int fd : descriptorsToClose("/proc/self/fd")) {
        close(fd);
    }
    // Descriptors 0, 1 and 2 all lead to /dev/null from here on.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup(null);
        dup(null);
    }
    openlog(nullptr, 0, LOG_LOCAL0);
}

void changeUser()
{
    errno = 0;
    const struct group* group = getgrnam(kServiceGroup);
    if (group == nullptr) {
        logMessage(LOG_WARNING, "no such group '%s', %s", kServiceGroup, std::strerror(errno));
    } else if (setgroups(1, &group->gr_gid) != 0) {
        fail("could not set supplementary gid, %s", errno);
    }

    const struct passwd* user = getpwnam(kServiceUser);
    if (user == nullptr) {
        logMessage(LOG_WARNING, "no such user '%s', running as '%d'", kServiceUser,
                   static_cast<int>(getuid()));
        return;
    }
    if (setgid(user->pw_gid) != 0) {
        fail("could not set gid, %s", errno);
    }
    if (setuid(user->pw_uid) != 0) {
        fail("could not set uid, %s", errno);
    }
}

// The fallback after a failed step: no capability at all.
int clearCapabilities(Cap_Set_Proc setProc)
{
    cap_t empty = cap_init();
    if (empty == nullptr) {
        return -1;
    }
    const int result = setProc(empty);
    cap_free(empty);
    return result;
}

} // namespace

std::vector<int> descriptorsToClose(const std::string& fdDirectory)
{
    std::vector<int> descriptors;
    DIR* directory = opendir(fdDirectory.c_str());
    if (directory == nullptr) {
        return descriptors;
    }
    const int own = dirfd(directory);
    // The 64-bit entry: with the board's 32-bit file offsets, readdir stops
    // with EOVERFLOW at an entry whose inode number does not fit.
    while (const struct dirent64* entry = readdir64(directory)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int fd = std::atoi(name.c_str());
        if (fd != own) {
            descriptors.push_back(fd);
        }
    }
    closedir(directory);
    return descriptors;
}

int lockPidFile(const std::string& path, pid_t pid)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        logMessage(LOG_ERR, "could not open pidfile '%s', %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        if (errno == EACCES || errno == EAGAIN) {
            logMessage(LOG_ERR, "could not start telemetry app, another process is already running");
        } else {
            logMessage(LOG_ERR, "could not get lock, %s", std::strerror(errno));
        }
        close(fd);
        return -1;
    }
    // The pid's digits and the terminating NUL, no newline.
    const std::string text = std::to_string(pid);
    if (ftruncate(fd, 0) != 0 || write(fd, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1)) {
        logMessage(LOG_ERR, "could not write pidfile '%s', %s", path.c_str(), std::strerror(errno));
    }
    return fd;
}

int dropCapabilities(Cap_Set_Proc setProc)
{
    int result = -1;
    cap_t caps = cap_get_proc();
    if (caps == nullptr) {
        logMessage(LOG_ERR, "can't get caps");
    } else {
        const cap_value_t sysTime[] = {CAP_SYS_TIME};
        if ((result = cap_clear(caps)) != 0) {
            logMessage(LOG_ERR, "can't clear caps flags");
        } else if ((result = cap_set_flag(caps, CAP_EFFECTIVE, 1, sysTime, CAP_SET)) != 0) {
            logMessage(LOG_ERR, "can't set effective caps flags");
        } else if ((result = cap_set_flag(caps, CAP_PERMITTED, 1, sysTime, CAP_SET)) != 0) {
            logMessage(LOG_ERR, "can't set permitted caps flags");
        } else if ((result = setProc(caps)) != 0) {
            logMessage(LOG_ERR, "can't set caps");
        }
        cap_free(caps);
    }
    // A process that could not shed root's capabilities must not run on with them.
    if (result != 0 && clearCapabilities(setProc) != 0) {
        logMessage(LOG_ERR, "can't drop caps, %s", std::strerror(errno));
        std::exit(1);
    }
    return result;
}

int daemonize()
{
    // Before any thread exists, so that only the signal thread receives SIGUSR1.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    umask(0);
    const pid_t child = fork();
    if (child < 0) {
        fail("could not fork, %s", errno);
    }
    if (child > 0) {
        // The caller sees success at once; nothing of this process is torn down.
        _exit(0);
    }
    logMessage(LOG_INFO, "started telemetry app, pid %d", static_cast<int>(getpid()));

    if (setsid() < 0) {
        fail("could not create session, %s", errno);
    }
    if (chdir("/") != 0) {
        fail("could not change working directory, %s", errno);
    }
    closeInheritedDescriptors();

    if (lockPidFile(platform::kPidFile, getpid()) < 0) {
        std::exit(1);
    }
    if (prctl(PR_SET_SECUREBITS, kKeepCapsLocked) != 0) {
        logMessage(LOG_ERR, "can't set secbits");
    }
    changeUser();
    return dropCapabilities();
}
