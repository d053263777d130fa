#pragma once
// A TCP peer on 127.0.0.1 at a port the kernel chose that takes every
// connection on a thread of its own and either holds it open without a word
// (a server that hangs) or closes it at once (one that drops every client).
// It counts the connections; all are closed when it goes away.

#include <atomic>
#include <thread>
#include <vector>

class Loopback_Peer {
public:
    enum class Behaviour { HOLD_SILENT, CLOSE_AT_ONCE };

    explicit Loopback_Peer(Behaviour behaviour);
    ~Loopback_Peer();
    Loopback_Peer(const Loopback_Peer&) = delete;
    Loopback_Peer& operator=(const Loopback_Peer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void run();

    const Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<int> held_;
    std::thread thread_;
};
