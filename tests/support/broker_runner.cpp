/*
 * Runs a mosquitto broker as a child process for tests, on loopback ports picked at run time, with
 * an optional TLS listener and an optional authentication plugin. The constructor writes
 * mosquitto.conf into dir_ and launches, retrying with fresh ports up to five times. A launch
 * spawns the broker with its output in broker.log and counts it as started once every listener
 * accepts a connection. pid_ and paused_ are the shared state: stop, crash, start, pause and
 * resume each check pid_ first, so repeating a call does nothing harmful.
 */
#include "tests/support/broker_runner.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool canConnect(int port, const std::string& host = "127.0.0.1")
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    // A refused connect means the listener is not up yet; the socket is closed either way.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Waits up to the timeout for the child to end; true when it did.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD means the child was already reaped elsewhere, so it counts as ended.
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

int freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 makes the kernel pick a free port, which getsockname then reads back. The port is
    // closed before return, so another process may take it before the broker binds.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

const std::string& sasAuthPluginPath()
{
#ifdef TELEMETRY_SAS_AUTH_PLUGIN
    static const std::string path = TELEMETRY_SAS_AUTH_PLUGIN;
#else
    static const std::string path;
#endif
    return path;
}

Broker_Runner::Broker_Runner(std::optional<Broker_Tls_Files> tls, std::optional<Broker_Auth> auth,
                             std::string plainAddress)
    : tls_(std::move(tls)), auth_(std::move(auth)), plainAddress_(std::move(plainAddress))
{
    if (auth_ && (!tls_ || sasAuthPluginPath().empty())) {
        throw std::runtime_error("broker auth needs TLS files and the auth plugin");
    }
    // Another process may take a port between the probe and the broker's bind: try afresh.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        // Example: without TLS the value is 0; with tls_->port 8883 it is 8883; with tls_->port 0
        // a second free port is picked.
        tlsPort_ = !tls_ ? 0 : tls_->port != 0 ? tls_->port : freeLoopbackPort();
        writeConfig();
        if (launch()) return;
    }
    throw std::runtime_error("mosquitto did not start: " + log());
}

Broker_Runner::~Broker_Runner()
{
    stop();
}

void Broker_Runner::writeConfig()
{
    // Durable sessions outlive a restart (saved on SIGTERM), QoS 0 included.
    std::string config = "persistence true\npersistence_location " + dir_.path() +
                         "/\nqueue_qos0_messages true\n"
                         "log_dest stderr\nlog_type all\n";
    // A subscriber that falls behind under load (the hub harness) must not lose
    // messages: mosquitto drops QoS 1 beyond 1000 queued per client by default.
    config += "max_queued_messages 0\n";
    // The hub acknowledges at once; what a test measures over a delay line is the device's own sending.
    config += "set_tcp_nodelay true\n";
    // With auth, each listener has its own security settings.
    config += auth_ ? "per_listener_settings true\n" : "allow_anonymous true\n";
    if (geteuid() == 0) {
        config += "user root\n"; // keep reading the key files of the temp directory
    }
    config += "listener " + std::to_string(port_) + " " + plainAddress_ + "\n";
    // Under auth the plain listener stays anonymous, while the TLS listener below is given
    // "allow_anonymous false" and the plugin.
    if (auth_) config += "allow_anonymous true\n";
    if (tls_) {
        config += "listener " + std::to_string(tlsPort_) + " " + tls_->bindAddress + "\n";
        config += "cafile " + tls_->caFile + "\ncertfile " + tls_->certFile + "\nkeyfile " +
                  tls_->keyFile + "\n";
    }
    if (auth_) {
        config += "allow_anonymous false\nplugin " + sasAuthPluginPath() +
                  "\nplugin_opt_keys_file " + auth_->keysFile + "\n";
    }
    dir_.write("mosquitto.conf", config);
}

bool Broker_Runner::launch()
{
    // launchHere runs inside network_.run, and its result is returned.
    return network_.run([this] { return launchHere(); });
}

bool Broker_Runner::launchHere()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logFile = dir_.file("broker.log");
    // Descriptor 1 is opened on broker.log in append mode and 2 is duplicated onto it. Because the
    // config sets log_dest stderr, log() reads the broker's own log from this file.
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string config = dir_.file("mosquitto.conf");
    std::vector<char*> argv{const_cast<char*>("mosquitto"), const_cast<char*>("-c"),
                            const_cast<char*>(config.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/usr/sbin/mosquitto", &actions, nullptr, argv.data(), environ);
    if (rc != 0) {
        // Falls back to a PATH search when the fixed path cannot be spawned.
        rc = posix_spawnp(&pid, "mosquitto", &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // A spawn failure throws at once and is not retried; only a broker that does not listen
        // returns false so the constructor can retry with new ports.
        throw std::runtime_error("cannot run mosquitto");
    }
    pid_ = pid;
    if (waitUntilListening()) {
        return true;
    }
    // Kills and reaps a broker that never listened, so the next attempt starts clean.
    stop();
    return false;
}

bool Broker_Runner::waitUntilListening()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1; // exited: port taken or bad config
            return false;
        }
        // The TLS port is probed at its own bind address, because that listener may not be on
        // 127.0.0.1.
        if (canConnect(port_) && (tlsPort_ == 0 || canConnect(tlsPort_, tls_->bindAddress))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void Broker_Runner::stop()
{
    if (pid_ <= 0) return;
    // A SIGSTOPped broker cannot act on SIGTERM until it is continued, so it is resumed first.
    if (paused_) resume();
    // SIGTERM gives the broker its chance to save persistent sessions; SIGKILL follows only after
    // 5 s without an exit.
    kill(pid_, SIGTERM);
    if (!waitForExit(pid_, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitForExit(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
}

void Broker_Runner::crash()
{
    if (pid_ <= 0) return;
    // SIGKILL ends the broker without a chance to save its sessions, unlike stop().
    kill(pid_, SIGKILL);
    waitForExit(pid_, std::chrono::seconds(5));
    pid_ = -1;
    // The stopped process is gone, so there is nothing left to resume.
    paused_ = false;
}

void Broker_Runner::start()
{
    // Does nothing while a broker is running; after stop or crash, it relaunches on the same ports
    // and config.
    if (pid_ > 0) return;
    if (!launch()) {
        throw std::runtime_error("mosquitto did not restart: " + log());
    }
}

void Broker_Runner::pause()
{
    if (pid_ > 0 && kill(pid_, SIGSTOP) == 0) paused_ = true;
}

void Broker_Runner::resume()
{
    if (pid_ > 0 && paused_) kill(pid_, SIGCONT);
    // paused_ is cleared even with no broker, so a later stop() does not try to resume.
    paused_ = false;
}

std::string Broker_Runner::log() const
{
    return dir_.read("broker.log");
}
