/*
 * Moves the calling thread between network namespaces with setns and unshare, always keeping a
 * descriptor of the namespace to return to. Network_Namespace's Visit moves a thread only for the
 * span of run() and moves it back in its destructor. Private_Network unshares the caller into a
 * new namespace and returns it home when it goes away.
 */
#include "tests/support/network_namespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

[[noreturn]] void failed(const std::string& step)
{
    // Reads errno when it throws, so it must be called right after the failing call, before
    // anything else can change errno.
    throw std::runtime_error("network namespace: " + step + ": " + std::strerror(errno));
}

} // namespace

void enterNetworkNamespace(int fd)
{
    if (setns(fd, CLONE_NEWNET) != 0) failed("setns");
}

void interfaceUp(const std::string& name)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // Reads the flags first so that only IFF_UP is added and the rest are kept; the comma
    // expression runs the set only after a successful get.
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP),
                     ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) close(fd);
    if (!up) failed(name + " up");
}

int currentNetworkNamespace()
{
    // Uses the thread's own entry because setns and unshare move only the calling thread.
    const std::string path = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/ns/net";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) failed("open " + path);
    return fd;
}

Network_Namespace::Network_Namespace() : fd_(currentNetworkNamespace()) {}

Network_Namespace::~Network_Namespace()
{
    close(fd_);
}

Network_Namespace::Visit::Visit(int target)
{
    const int current = currentNetworkNamespace();
    struct stat here {}, there {};
    // A matching inode means the thread is already there: home stays -1 and the destructor moves
    // nothing.
    if (fstat(current, &here) == 0 && fstat(target, &there) == 0 && here.st_ino == there.st_ino) {
        close(current);
        return;
    }
    home = current;
    try {
        enterNetworkNamespace(target);
    } catch (...) {
        close(home);
        throw;
    }
}

Network_Namespace::Visit::~Visit()
{
    if (home < 0) return;
    setns(home, CLONE_NEWNET);
    close(home);
}

std::string Private_Network::whyNot()
{
    if (access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun here";
    // A throw-away namespace on a thread of its own shows whether it can be made.
    std::string why;
    // unshare moves only the probe thread, which then ends, so the caller's namespace is
    // untouched.
    std::thread probe([&why] {
        if (unshare(CLONE_NEWNET) != 0) why = std::string("no network namespace of our own: ") + std::strerror(errno);
    });
    probe.join();
    return why;
}

Private_Network::Private_Network() : home_(currentNetworkNamespace())
{
    if (unshare(CLONE_NEWNET) != 0) {
        close(home_);
        failed("unshare");
    }
    try {
        // A new network namespace starts with loopback down.
        interfaceUp("lo");
    } catch (...) {
        setns(home_, CLONE_NEWNET);
        close(home_);
        throw;
    }
}

Private_Network::~Private_Network()
{
    setns(home_, CLONE_NEWNET);
    close(home_);
}
