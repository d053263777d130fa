/*
 * Receives the syslog datagrams of every local sender on a Unix socket and keeps each one as an
 * Entry. The constructor binds the socket and starts run() on its own thread. run() parses each
 * datagram and appends it to entries_ under mutex_, then notifies arrived_ so that waitFor wakes.
 * Readers copy or scan entries_ under the same mutex. The destructor writes to a pipe that run()
 * polls alongside the socket, which ends the thread before the descriptors are closed.
 */
#include "tests/service/sandbox/syslog_collector.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// "<PRI>Mmm dd hh:mm:ss tag: text" as the C library's syslog() sends it.
bool parse(const std::string& datagram, Syslog_Collector::Entry& entry)
{
    if (datagram.size() < 3 || datagram[0] != '<') {
        return false;
    }
    const size_t close = datagram.find('>');
    if (close == std::string::npos) {
        return false;
    }
    // Example: "<134>Jan  1 00:00:00 app: hi\n" gives value 134, so priority 134 & 7 = 6
    // (LOG_INFO) and facility 134 & LOG_FACMASK = 128 (LOG_LOCAL0).
    const int value = std::atoi(datagram.substr(1, close - 1).c_str());
    entry.priority = LOG_PRI(value);
    entry.facility = value & LOG_FACMASK;
    // The timestamp is 15 characters plus a space, so the search for ": " starts after it and
    // skips the colons inside the time.
    const size_t timestampEnd = close + 1 + 16;
    const size_t tagEnd = datagram.find(": ", std::min(timestampEnd, datagram.size()));
    // When no tag separator is found, the text is everything after the '>'.
    entry.text = tagEnd == std::string::npos ? datagram.substr(close + 1) : datagram.substr(tagEnd + 2);
    while (!entry.text.empty() && (entry.text.back() == '\n' || entry.text.back() == '\0')) {
        entry.text.pop_back();
    }
    return true;
}

} // namespace

Syslog_Collector::Syslog_Collector(const std::string& path)
{
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_ < 0 || path.size() >= sizeof address.sun_path || pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("syslog collector: no socket");
    }
    std::strcpy(address.sun_path, path.c_str());
    // Removes a socket file left by an earlier run; bind fails on an existing path.
    unlink(path.c_str());
    // Mode 0666 lets the service send here after it switches to the service user.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0666) != 0) {
        throw std::runtime_error("syslog collector: cannot bind " + path + ": " + std::strerror(errno));
    }
    // The thread starts only once the socket and the stop pipe are ready, because run() polls both
    // from its first pass.
    thread_ = std::thread([this] { run(); });
}

Syslog_Collector::~Syslog_Collector()
{
    (void)!write(stopPipe_[1], "x", 1);
    // The join comes before the closes, so run() never polls or reads a closed descriptor.
    thread_.join();
    close(socket_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

void Syslog_Collector::run()
{
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // 64 KiB holds any datagram the socket can deliver in one recv.
    std::string buffer(65536, '\0');
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        // A stop request wins over pending messages, which are then dropped.
        if (fds[1].revents != 0) {
            return;
        }
        const ssize_t got = recv(socket_, buffer.data(), buffer.size(), 0);
        Entry entry;
        if (got > 0 && parse(buffer.substr(0, static_cast<size_t>(got)), entry)) {
            entry.arrived = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(entry);
            arrived_.notify_all();
        }
    }
}

std::vector<Syslog_Collector::Entry> Syslog_Collector::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

int Syslog_Collector::count(const std::string& text) const
{
    int n = 0;
    for (const Entry& entry : entries()) {
        n += entry.text == text ? 1 : 0;
    }
    return n;
}

bool Syslog_Collector::waitFor(const std::string& text, Entry& found, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock at once and after each notify, so a message logged
    // before the call is found without waiting. The earliest match in arrival order is returned.
    return arrived_.wait_for(lock, timeout, [&] {
        for (const Entry& entry : entries_) {
            if (entry.text == text) {
                found = entry;
                return true;
            }
        }
        return false;
    });
}

bool Syslog_Collector::waitFor(const std::string& text, std::chrono::milliseconds timeout) const
{
    Entry ignored;
    return waitFor(text, ignored, timeout);
}

std::string Syslog_Collector::dump() const
{
    std::string text;
    for (const Entry& entry : entries()) {
        char at[32];
        std::snprintf(at, sizeof at, "%9.3f <%d> ",
                      std::chrono::duration<double>(entry.arrived - started_).count(), entry.priority);
        // Example line: "    2.125 <6> Registered".
        text += at + entry.text + "\n";
    }
    return text;
}
