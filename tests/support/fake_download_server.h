#pragma once
// A download server for pre-signed URLs: serves named blobs whatever the query,
// answers "Range: bytes=N-" with the rest of the blob, records every request,
// and misbehaves on the requests a test scripts: cuts a body, stalls, answers
// an error status, sends an endless body, or refuses connections altogether.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/local_http_server.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

class Fake_Download_Server {
public:
    struct Request {
        std::string path;
        std::string range; // the Range header, "" when none
    };

    struct Fault {
        enum Kind {
            Cut,     // the body stops after `bytes` bytes of this response (libcurl: partial file)
            Stall,   // headers, then nothing for `stall`, then the rest
            Status,  // `status` with `body`
            Endless, // a chunked body that never ends
        };
        Kind kind = Cut;
        size_t bytes = 0;
        std::chrono::milliseconds stall{0};
        int status = 200;
        std::string body;

        static Fault cutAfter(size_t bytes) { return {Cut, bytes, {}, 200, {}}; }
        static Fault stallFor(std::chrono::milliseconds time) { return {Stall, 0, time, 200, {}}; }
        static Fault withStatus(int code, std::string body) { return {Status, 0, {}, code, std::move(body)}; }
        static Fault endlessBody() { return {Endless, 0, {}, 200, {}}; }
    };

    Fake_Download_Server();
    ~Fake_Download_Server();
    Fake_Download_Server(const Fake_Download_Server&) = delete;
    Fake_Download_Server& operator=(const Fake_Download_Server&) = delete;

    // Serves blob at path (any query string is ignored).
    void serve(const std::string& path, const std::string& blob);
    // The fault for the request of that index (0 = the first request this server sees).
    void faultAt(size_t requestIndex, const Fault& fault);
    // The fault for every request that has no indexed fault.
    void faultAlways(const Fault& fault);

    // "http://127.0.0.1:<port>" + path + a query like a pre-signed URL's.
    std::string url(const std::string& path) const;
    int port() const { return port_; }

    // Stops serving; the port stays bound but does not listen, so connections are refused.
    void refuseConnections();
    // Serves again on the same port.
    void acceptConnections();

    std::vector<Request> requests() const;

private:
    void start();
    void handle(const httplib::Request& request, httplib::Response& response);
    // False when the server stopped during the wait.
    bool waitOrStop(std::chrono::milliseconds time);
    bool stopped() const;

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::map<std::string, std::string> blobs_;
    std::map<size_t, Fault> faults_;
    std::unique_ptr<Fault> always_;
    std::vector<Request> requests_;
    int port_ = 0;
    int refusingSocket_ = -1;
    std::unique_ptr<Local_Http_Server> server_; // last: stops before the members above go away
};
