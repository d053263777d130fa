/*
 * Runs cpp-httplib on 127.0.0.1. bind() builds a fresh server, registers the routes and binds, and
 * start() serves it on thread_, returning once the server is running. stopListening ends that
 * thread, and listenAgain repeats bind and start, reusing the port that the first bind fixed in
 * port_.
 */
#include "tests/support/local_http_server.h"

#include <chrono>
#include <stdexcept>

#include <httplib.h>

Local_Http_Server::Local_Http_Server(const std::function<void(httplib::Server&)>& routes) : routes_(routes)
{
    bind();
    start();
}

Local_Http_Server::Local_Http_Server(const std::function<void(httplib::Server&)>& routes, int port)
    : routes_(routes), port_(port)
{
    bind();
    start();
}

void Local_Http_Server::bind()
{
    // A new server is built each time, so the routes are registered again on every bind.
    server_ = std::make_unique<httplib::Server>();
    // Replies leave at once: no Nagle delay on a connection the client keeps open.
    server_->set_tcp_nodelay(true);
    routes_(*server_);
    if (port_ == 0) {
        // bind_to_any_port reports failure as -1; the chosen port is kept, so listenAgain binds
        // the same one.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("test HTTP server could not bind to 127.0.0.1");
        }
    } else if (!server_->bind_to_port("127.0.0.1", port_)) {
        throw std::runtime_error("test HTTP server could not bind to 127.0.0.1:" + std::to_string(port_));
    }
}

void Local_Http_Server::start()
{
    // Busy-waits in 1 ms steps.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Local_Http_Server::stopListening()
{
    // A joinable thread means the server is listening, so a second call, or the destructor after
    // one, does nothing.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void Local_Http_Server::listenAgain()
{
    // Does nothing while still listening.
    if (!thread_.joinable()) {
        bind();
        start();
    }
}

Local_Http_Server::~Local_Http_Server()
{
    stopListening();
}

std::string Local_Http_Server::address() const
{
    return host() + ":" + std::to_string(port_);
}
