#pragma once
// The board's syslog daemon as the sandbox sees it: a datagram socket bound
// at a path ("/dev/log"), open to every user, recording each message with its
// priority and facility from a thread of its own.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Syslog_Collector {
public:
    struct Entry {
        int priority; // LOG_ERR, LOG_INFO, ...
        int facility; // LOG_LOCAL0, LOG_USER, ...
        std::string text;
        std::chrono::steady_clock::time_point arrived;
    };

    // Throws std::runtime_error when the socket cannot be bound.
    explicit Syslog_Collector(const std::string& path);
    ~Syslog_Collector();
    Syslog_Collector(const Syslog_Collector&) = delete;
    Syslog_Collector& operator=(const Syslog_Collector&) = delete;

    std::vector<Entry> entries() const;
    // Messages with exactly this text.
    int count(const std::string& text) const;
    // The first message with exactly this text, waiting up to timeout for it;
    // false when none came.
    bool waitFor(const std::string& text, Entry& found,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Every text logged so far, one a line with the seconds since the
    // collector started and the priority, for failure messages.
    std::string dump() const;

private:
    void run();

    int socket_ = -1;
    int stopPipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Entry> entries_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::thread thread_;
};
