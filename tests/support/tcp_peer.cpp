/*
 * Gives tests a local TCP server whose port the kernel picks, because the address is bound with
 * port 0 and read back with getsockname. The constructor starts run on a thread of its own. That
 * thread accepts connections, counts them, and either closes each one or keeps it in held_
 * according to the behaviour. For ANSWER_THEN_HOLD it also queues the peer for answerWaiting,
 * which sends answer_ once. The destructor sets stop_, joins the thread and only then closes held_
 * and the listener, so held_ is only ever touched by one thread at a time.
 */
#include "tests/support/tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

Tcp_Peer::Tcp_Peer(Behaviour behaviour, const std::string& address, std::string answer)
    : behaviour_(behaviour), answer_(std::move(answer))
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing leaves sin_port at 0, which is what lets the kernel choose the port that getsockname
    // then reports.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    if (listener_ < 0 || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&local), length) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("no listening socket on " + address);
    }
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { run(); });
}

Tcp_Peer::~Tcp_Peer()
{
    stop_ = true;
    // The join must come before the closes: run may still be pushing into held_ or accepting on
    // listener_ until it sees stop_.
    thread_.join();
    for (int peer : held_) close(peer);
    close(listener_);
}

void Tcp_Peer::run()
{
    std::vector<int> waiting; // held, their first bytes not answered yet
    while (!stop_) {
        answerWaiting(waiting);
        pollfd listening{listener_, POLLIN, 0};
        // The 20 ms limit bounds both how long a stop goes unnoticed and how often waiting peers
        // are checked for bytes.
        if (poll(&listening, 1, 20) <= 0) continue;
        const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        ++connections_;
        if (behaviour_ == Behaviour::CLOSE_AT_ONCE) {
            close(peer);
            continue;
        }
        held_.push_back(peer);
        if (behaviour_ == Behaviour::ANSWER_THEN_HOLD) waiting.push_back(peer);
    }
}

void Tcp_Peer::answerWaiting(std::vector<int>& waiting)
{
    for (auto peer = waiting.begin(); peer != waiting.end();) {
        char bytes[4096];
        pollfd state{*peer, POLLIN, 0};
        // A peer stays queued until a recv actually returns bytes, so one that is silent or
        // already closed is simply retried on later rounds. A single recv reads at most 4096
        // bytes, and anything beyond that stays unread.
        if (poll(&state, 1, 0) <= 0 || recv(*peer, bytes, sizeof bytes, MSG_DONTWAIT) <= 0) {
            ++peer;
            continue;
        }
        send(*peer, answer_.data(), answer_.size(), MSG_NOSIGNAL); // a client gone is closed with the rest
        peer = waiting.erase(peer);
    }
}
