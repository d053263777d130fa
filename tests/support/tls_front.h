#pragma once
// A TLS front before a plain TCP server, as a load balancer before the hub:
// listens on 127.0.0.1 at a port the kernel chose, ends TLS with the given
// server certificate and relays each connection to a plain port on 127.0.0.1.
// Towards the client it gathers what the server sends within a short moment
// and writes it with one SSL_write, so packets sent together arrive in ONE TLS
// record. It can also renegotiate each connection's TLS 1.2 session at an
// interval, as some hubs' load balancers do. One thread per connection; all
// are closed and joined when the front goes away.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

struct Tls_Front_Options {
    std::chrono::milliseconds gather{40};
    // Where it listens (another address inside a private network).
    std::string address = "127.0.0.1";
    // When above 0: TLS 1.2 only, and each connection starts a renegotiation
    // this long after its handshake or its last renegotiation began (one at a
    // time: one still under way then puts the next off by as long again).
    std::chrono::milliseconds renegotiateEvery{0};
};

class Tls_Front {
public:
    // Throws std::runtime_error when the certificate, key or listener cannot be set up.
    Tls_Front(int upstreamPort, const std::string& certFile, const std::string& keyFile,
              Tls_Front_Options options = {});
    ~Tls_Front();
    Tls_Front(const Tls_Front&) = delete;
    Tls_Front& operator=(const Tls_Front&) = delete;

    int port() const { return port_; }
    // Renegotiations the clients have completed so far.
    int renegotiations() const { return renegotiations_; }

private:
    void acceptLoop();
    void relay(int client);

    const int upstreamPort_;
    const Tls_Front_Options options_;
    std::atomic<int> renegotiations_{0};
    ssl_ctx_st* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    int stopFd_ = -1; // an eventfd written once: every thread's wait sees it
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};
