#include "tests/service/sandbox/service_sandbox.h"

#include "foundation/platform.h"
#include "tests/support/broker_runner.h"
#include "tests/support/network_namespace.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

bool Service_Sandbox::inside = false;
std::string Service_Sandbox::whyNot;

namespace {

[[noreturn]] void failed(const std::string& step)
{
    throw std::runtime_error("sandbox: " + step + ": " + std::strerror(errno));
}

void mountTmpfs(const std::string& path, const char* mode)
{
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (std::string("mode=") + mode).c_str()) != 0) {
        failed("tmpfs over " + path);
    }
}

// Makes a directory with mode; one that exists already keeps its own mode
// (the sandbox's /tmp stays 1777 when a rebuilt path runs through it).
void makeDirectory(const std::string& path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0) {
        if (errno != EEXIST) {
            failed("mkdir " + path);
        }
        return;
    }
    chmod(path.c_str(), mode); // past the umask
}

// Binds source over target, creating target as an empty file first.
void bindFile(const std::string& source, const std::string& target)
{
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failed("bind " + source + " over " + target);
    }
}

// Records every board command line; the cellular link's commands make its
// interface appear and go, the Wi-Fi scan prints a canned answer.
const char* kSudoStub = R"(#!/bin/sh
echo "sudo $*" >> /mnt/rig/commands.log
case "$*" in
  "/usr/bin/pon vzw-QBG96") mkdir -p /sys/class/net/ppp0 && echo up > /sys/class/net/ppp0/operstate ;;
  "/usr/bin/poff") rm -rf /sys/class/net/ppp0 ;;
  "iw wlan0 scan") cat /mnt/rig/scan.txt ;;
esac
exit 0
)";

const char* kWpaPassphraseStub = R"(#!/bin/sh
echo "wpa_passphrase $*" >> /mnt/rig/commands.log
printf 'network={\n\tssid="%s"\n\tpsk=0000\n}\n' "$1"
)";

// The service's directories and the files the rig and the stubs need.
void buildFiles(const std::string& program, const std::string& wifiScript)
{
    mountTmpfs("/mnt", "0755");
    makeDirectory("/mnt/data", 0755);
    makeDirectory("/mnt/rig", 0755);
    makeDirectory("/mnt/rig/tmp", 0700);
    makeDirectory("/mnt/rig/etc", 0755);
    Service_Sandbox::writeFile(Service_Sandbox::kProgram, program, 0755);
    Service_Sandbox::writeFile(Service_Sandbox::kCommandLog, "", 0666);
    Service_Sandbox::writeFile("/mnt/rig/scan.txt", "", 0644);
    // The rig's own temp directories stay out of the service's /tmp.
    setenv("TMPDIR", "/mnt/rig/tmp", 1);

    mountTmpfs("/run", "0755");
    mountTmpfs("/tmp", "1777");
    mountTmpfs("/opt", "0755");
    makeDirectory("/opt/zem", 0755);
    Service_Sandbox::writeFile("/opt/zem/wifi.awk", wifiScript);
    mountTmpfs("/etc/ssl/certs", "0755");
    mountTmpfs("/usr/local/sbin", "0755");
    Service_Sandbox::writeFile("/usr/local/sbin/sudo", kSudoStub, 0755);
    Service_Sandbox::writeFile("/usr/local/sbin/wpa_passphrase", kWpaPassphraseStub, 0755);

    mountTmpfs("/sys/class", "0755");
    makeDirectory("/sys/class/net", 0777);
    makeDirectory("/sys/class/gpio", 0777);
    Service_Sandbox::writeFile("/sys/class/gpio/export", "", 0666);
    for (const char* pin : {"28", "58", "59"}) {
        const std::string directory = std::string("/sys/class/gpio/gpio") + pin;
        makeDirectory(directory, 0777);
        Service_Sandbox::writeFile(directory + "/value", "0\n", 0666);
        Service_Sandbox::writeFile(directory + "/direction", "in\n", 0666);
    }
}

// The host's users and groups, with the service user and its group added.
void buildUsers(const std::string& passwd, const std::string& group)
{
    const std::string uid = std::to_string(Service_Sandbox::kServiceUid);
    const std::string gid = std::to_string(Service_Sandbox::kServiceGid);
    Service_Sandbox::writeFile("/mnt/rig/etc/passwd",
                               passwd + "nelo:x:" + uid + ":" + gid + "::/nonexistent:/usr/sbin/nologin\n");
    Service_Sandbox::writeFile("/mnt/rig/etc/group", group + "nelo:x:" + gid + ":\ni2c:x:" +
                                                         std::to_string(Service_Sandbox::kI2cGid) + ":nelo\n");
    Service_Sandbox::writeHosts({"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    bindFile("/mnt/rig/etc/passwd", "/etc/passwd");
    bindFile("/mnt/rig/etc/group", "/etc/group");
    bindFile("/mnt/rig/etc/hosts", "/etc/hosts");
}

// A /dev of device nodes bound from the host's, and a pseudo-terminal
// instance of its own whose first terminal is the TPM.
void buildDev()
{
    makeDirectory("/mnt/rig/nodes", 0755);
    const char* nodes[] = {"null", "zero", "random", "urandom"};
    for (const char* node : nodes) {
        bindFile(std::string("/dev/") + node, std::string("/mnt/rig/nodes/") + node);
    }
    const bool tunAvailable = access("/dev/net/tun", F_OK) == 0;
    if (tunAvailable) {
        bindFile("/dev/net/tun", "/mnt/rig/nodes/tun");
    }
    mountTmpfs("/dev", "0755");
    for (const char* node : nodes) {
        bindFile(std::string("/mnt/rig/nodes/") + node, std::string("/dev/") + node);
    }
    // The rig's delay lines are made of TUN devices.
    if (tunAvailable) {
        makeDirectory("/dev/net", 0755);
        bindFile("/mnt/rig/nodes/tun", "/dev/net/tun");
    }
    makeDirectory("/dev/pts", 0755);
    if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0666") != 0) {
        failed("devpts");
    }
    if (symlink("pts/ptmx", "/dev/ptmx") != 0 || symlink("pts/0", "/dev/tpm0") != 0 ||
        symlink("/proc/self/fd", "/dev/fd") != 0) {
        failed("dev links");
    }
}

bool writeText(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.c_str(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

// True when the other end of the pipe, held by the parent, is closed.
bool parentGone(int readEnd)
{
    pollfd end{readEnd, POLLIN, 0};
    return poll(&end, 1, 0) != 0;
}

int exitStatus(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

bool Service_Sandbox::enter(int& status, std::string& why)
{
    int ready[2];
    int mapped[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(mapped, O_CLOEXEC) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t starter = getpid();
    const pid_t child = fork();
    if (child < 0) {
        why = std::string("cannot fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // However the starter ends (SIGTERM from a service manager, SIGKILL),
        // this process ends with it, and pid 1 with this one.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != starter) {
            _exit(1);
        }
        int error = 0;
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWUTS | CLONE_NEWIPC) != 0) {
            error = errno;
        }
        (void)!write(ready[1], &error, sizeof error);
        if (error != 0) {
            _exit(0);
        }
        char go = 0;
        int alive[2];
        if (read(mapped[0], &go, 1) != 1 || go != 'm' || pipe2(alive, O_CLOEXEC) != 0) {
            _exit(1);
        }
        const pid_t init = fork();
        if (init == 0) {
            // The parent lies outside the new pid namespace, so getppid() cannot
            // tell whether it ended before the death signal was set: the end of
            // the pipe it holds can.
            close(alive[1]);
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || parentGone(alive[0])) {
                _exit(1);
            }
            close(alive[0]);
            return true;
        }
        _exit(init < 0 ? 1 : exitStatus(init));
    }
    int error = 0;
    if (read(ready[0], &error, sizeof error) != static_cast<ssize_t>(sizeof error) || error != 0) {
        why = std::string("cannot create user, mount, network and pid namespaces here: ") + std::strerror(error);
        exitStatus(child);
        return false;
    }
    // Root inside maps to root outside; its capabilities still reach no host resource.
    const std::string proc = "/proc/" + std::to_string(child);
    const bool maps = writeText(proc + "/uid_map", "0 0 65536\n") && writeText(proc + "/gid_map", "0 0 65536\n");
    (void)!write(mapped[1], maps ? "m" : "x", 1);
    status = exitStatus(child);
    if (!maps) {
        why = "cannot write the id maps of the new user namespace";
    }
    return false;
}

bool Service_Sandbox::hostClockIsOutOfReach()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return clock_settime(CLOCK_REALTIME, &now) != 0 && errno == EPERM;
}

void Service_Sandbox::writeHosts(const std::vector<std::string>& addresses)
{
    writeFile("/mnt/rig/etc/hosts", "127.0.0.1\tlocalhost\n" + addresses.at(0) + "\thub-primary.example.net\n" +
                                        addresses.at(1) + "\thub-secondary.example.net\n" + addresses.at(2) +
                                        "\t" + platform::kProvisioningGlobalEndpoint + "\n");
}

void Service_Sandbox::writeFile(const std::string& path, const std::string& content, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        failed("write " + path);
    }
    fchmod(fd, mode);
    close(fd);
}

std::string Service_Sandbox::readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

Service_Sandbox::Service_Sandbox()
{
    // Everything needed from the build and source trees is read first: they
    // may lie under a path the sandbox covers.
    const std::string program = readFile(TELEMETRY_APP_PATH);
    const std::string wifiScript = readFile(TELEMETRY_SOURCE_DIR "/device/wifi.awk");
    const std::string plugin = sasAuthPluginPath().empty() ? "" : readFile(sasAuthPluginPath());
    const std::string passwd = readFile("/etc/passwd");
    const std::string group = readFile("/etc/group");
    if (program.empty() || wifiScript.empty()) {
        failed("reading the program and the Wi-Fi script");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failed("private mounts");
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        failed("proc of the new pid namespace");
    }
    buildFiles(program, wifiScript);
    buildUsers(passwd, group);
    buildDev();
    interfaceUp("lo");
    // The broker loads its auth plugin from the build tree, which a tmpfs may now cover.
    if (!plugin.empty() && access(sasAuthPluginPath().c_str(), R_OK) != 0) {
        const std::string path = sasAuthPluginPath();
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            makeDirectory(path.substr(0, slash), 0755);
        }
        writeFile(path, plugin, 0755);
    }
}

int Service_Sandbox::startService()
{
    const pid_t child = fork();
    if (child == 0) {
        char name[] = "telemetry_app";
        char* const argv[] = {name, nullptr};
        char path[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
        char* const environment[] = {path, nullptr};
        execve(kProgram, argv, environment);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t Service_Sandbox::waitForPidFile(std::chrono::milliseconds timeout, std::string& raw)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        raw = readFile("/run/telemetry_app.pid");
        if (!raw.empty() && raw.back() == '\0') {
            return static_cast<pid_t>(std::atoi(raw.c_str()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

pid_t Service_Sandbox::reapOne(std::chrono::milliseconds timeout, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

int Service_Sandbox::queueSignal(pid_t pid, int value)
{
    union sigval data {};
    data.sival_int = value;
    if (sigqueue(pid, SIGUSR1, data) == 0) {
        return 0;
    }
    if (errno != EPERM) {
        return errno;
    }
    const pid_t sender = fork();
    if (sender == 0) {
        if (setgid(kServiceGid) != 0 || setuid(kServiceUid) != 0) {
            _exit(100);
        }
        _exit(sigqueue(pid, SIGUSR1, data) == 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(sender, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Service_Sandbox::terminate(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::string> Service_Sandbox::commands()
{
    std::vector<std::string> lines;
    std::istringstream log(readFile(kCommandLog));
    std::string line;
    while (std::getline(log, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string Service_Sandbox::processStatus(pid_t pid, const std::string& name)
{
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            const size_t value = line.find_first_not_of(" \t", name.size() + 1);
            const size_t end = line.find_last_not_of(" \t");
            return value == std::string::npos ? "" : line.substr(value, end + 1 - value);
        }
    }
    return "";
}
