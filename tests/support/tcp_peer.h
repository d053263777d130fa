#pragma once
// A TCP peer at a port the kernel chose (on 127.0.0.1 unless given another
// address) that takes every connection on a thread of its own and either holds
// it open without a word (a server that hangs), answers the first bytes it
// reads with a given text and then holds it (a server that stalls part-way
// through a handshake), or closes it at once (one that drops every client).
// It counts the connections; all are closed when it goes away.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class Tcp_Peer {
public:
    enum class Behaviour { HOLD_SILENT, ANSWER_THEN_HOLD, CLOSE_AT_ONCE };

    // Throws std::runtime_error when it cannot listen on address.
    explicit Tcp_Peer(Behaviour behaviour, const std::string& address = "127.0.0.1",
                      std::string answer = {});
    ~Tcp_Peer();
    Tcp_Peer(const Tcp_Peer&) = delete;
    Tcp_Peer& operator=(const Tcp_Peer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void run();
    // Answers the first bytes a held connection sends, once.
    void answerWaiting(std::vector<int>& waiting);

    const Behaviour behaviour_;
    const std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<int> held_;
    std::thread thread_;
};
