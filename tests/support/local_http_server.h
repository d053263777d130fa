#pragma once
// An in-process HTTP server (cpp-httplib) on 127.0.0.1 with a kernel-chosen
// port, serving from its own thread until the object goes away.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

class Local_Http_Server {
public:
    // routes registers the handlers; the server is listening when the constructor returns.
    explicit Local_Http_Server(const std::function<void(httplib::Server&)>& routes);
    // The same on a given port of 127.0.0.1 (one the test held before, say).
    Local_Http_Server(const std::function<void(httplib::Server&)>& routes, int port);
    ~Local_Http_Server();
    Local_Http_Server(const Local_Http_Server&) = delete;
    Local_Http_Server& operator=(const Local_Http_Server&) = delete;

    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    // "host:port", the address form the web-service clients build their URLs from.
    std::string address() const;

    // Stops listening (connections to the port are refused) and listens again
    // on the same port with the same routes.
    void stopListening();
    void listenAgain();

private:
    void bind();
    void start();

    std::function<void(httplib::Server&)> routes_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};
