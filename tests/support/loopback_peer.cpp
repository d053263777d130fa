/*
 * Listens on a kernel-chosen loopback port and lets a background thread accept connections, count
 * them in connections_, and either hold each open without sending anything or close it at once.
 * The thread checks stop_ every 20 ms. The destructor sets it, joins the thread, then closes the
 * held sockets and the listener.
 */
#include "tests/support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

Loopback_Peer::Loopback_Peer(Behaviour behaviour) : behaviour_(behaviour)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 from the zeroed address lets the kernel pick a port, and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("no listening socket on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

Loopback_Peer::~Loopback_Peer()
{
    // The thread is joined before held_ is touched, since it appends to that list while running.
    stop_ = true;
    thread_.join();
    for (int peer : held_) close(peer);
    close(listener_);
}

void Loopback_Peer::run()
{
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        // Timeouts and poll errors just loop, so stop_ is seen within about 20 ms.
        if (poll(&waiting, 1, 20) <= 0) continue;
        const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        ++connections_;
        if (behaviour_ == Behaviour::HOLD_SILENT) {
            held_.push_back(peer);
        } else {
            // The client sees the connection closed right after it is accepted.
            close(peer);
        }
    }
}
