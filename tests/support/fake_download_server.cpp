/*
 * Serves named blobs over a local HTTP server and misbehaves on request. Each GET is recorded and
 * numbered under the mutex; handle() looks up the blob and the fault for that number, then answers
 * outside the lock, leaving the body to a content provider for cut, stalled and endless replies.
 * The stopped flag and condition variable let the destructor end stalled and endless bodies so the
 * server can shut down. refuseConnections and acceptConnections swap the server for a bound but
 * silent socket on the same port and back.
 */
#include "tests/support/fake_download_server.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace {

// A TCP socket bound to 127.0.0.1:port that never listens: connections to it are refused at once.
int bindWithoutListening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    // Lets the port just left by the server be bound again while its old connections linger.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("could not hold port " + std::to_string(port));
    }
    return fd;
}

} // namespace

Fake_Download_Server::Fake_Download_Server()
{
    // Port 0 lets the server pick one; it is kept so later restarts reuse it.
    start();
    port_ = server_->port();
}

Fake_Download_Server::~Fake_Download_Server()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    // Flagged and signalled before the server goes, so stalled and endless providers return and
    // the server can stop.
    stopping_.notify_all();
    server_.reset();
    if (refusingSocket_ >= 0) {
        ::close(refusingSocket_);
    }
}

void Fake_Download_Server::start()
{
    const auto routes = [this](httplib::Server& server) {
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        });
    };
    server_ = port_ == 0 ? std::make_unique<Local_Http_Server>(routes)
                         : std::make_unique<Local_Http_Server>(routes, port_);
}

void Fake_Download_Server::serve(const std::string& path, const std::string& blob)
{
    std::lock_guard<std::mutex> lock(mutex_);
    blobs_[path] = blob;
}

void Fake_Download_Server::faultAt(size_t requestIndex, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[requestIndex] = fault;
}

void Fake_Download_Server::faultAlways(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    always_ = std::make_unique<Fault>(fault);
}

std::string Fake_Download_Server::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path + "?sv=2024-01-01&sig=abc%2Fdef";
}

void Fake_Download_Server::refuseConnections()
{
    // The server must release the port before the silent socket can bind it.
    server_.reset();
    refusingSocket_ = bindWithoutListening(port_);
}

void Fake_Download_Server::acceptConnections()
{
    // Closed first so start() can bind the same port again.
    if (refusingSocket_ >= 0) {
        ::close(refusingSocket_);
        refusingSocket_ = -1;
    }
    start();
}

std::vector<Fake_Download_Server::Request> Fake_Download_Server::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool Fake_Download_Server::waitOrStop(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate returns true once stopped_ is set, so the negation is false then.
    return !stopping_.wait_for(lock, time, [this] { return stopped_; });
}

bool Fake_Download_Server::stopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void Fake_Download_Server::handle(const httplib::Request& request, httplib::Response& response)
{
    std::shared_ptr<const std::string> blob;
    Fault fault;
    bool faulty = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbered before the blob lookup, so requests for unknown paths still count toward
        // faultAt indexes.
        const size_t index = requests_.size();
        requests_.push_back({request.path, request.get_header_value("Range")});
        const auto found = blobs_.find(request.path);
        if (found == blobs_.end()) {
            response.status = 404;
            response.set_content("no blob at " + request.path, "text/plain");
            return;
        }
        // A copy of its own keeps the body valid for the provider after the lock is released and
        // if serve replaces the blob.
        blob = std::make_shared<const std::string>(found->second);
        const auto indexed = faults_.find(index);
        // An indexed fault takes precedence over the one for every request.
        if (indexed != faults_.end()) {
            fault = indexed->second;
            faulty = true;
        } else if (always_) {
            fault = *always_;
            faulty = true;
        }
    }
    const std::string type = "application/octet-stream";
    if (!faulty) {
        response.set_content(*blob, type); // the server slices it for a Range request
        return;
    }
    switch (fault.kind) {
    case Fault::Status:
        response.status = fault.status;
        response.set_content(fault.body, "text/plain");
        return;
    case Fault::Endless:
        response.set_chunked_content_provider(type, [this](size_t, httplib::DataSink& sink) {
            const std::string chunk(4096, 'x');
            // stopped() is checked on each chunk, so destroying the server ends the body.
            return !stopped() && sink.write(chunk.data(), chunk.size());
        });
        return;
    case Fault::Cut:
    case Fault::Stall: {
        // Offsets are those of the whole blob; the server translates a Range request.
        auto sent = std::make_shared<size_t>(0);
        response.set_content_provider(
            blob->size(), type, [this, blob, fault, sent](size_t offset, size_t length, httplib::DataSink& sink) {
                if (fault.kind == Fault::Cut) {
                    // With bytes 100 and a first call for 300 bytes at offset 0: allowed is 100,
                    // 100 bytes go out, and 100 != 300 returns false.
                    const size_t allowed = fault.bytes > *sent ? fault.bytes - *sent : 0;
                    const size_t count = std::min(length, allowed);
                    if (count > 0 && !sink.write(blob->data() + offset, count)) {
                        return false;
                    }
                    *sent += count;
                    return count == length; // false closes the connection mid-body
                }
                // Only the first call waits; afterwards the rest goes out in pieces of at most 64
                // KiB.
                if (*sent == 0 && !waitOrStop(fault.stall)) {
                    return false;
                }
                const size_t count = std::min<size_t>(length, 65536);
                *sent += count;
                return sink.write(blob->data() + offset, count);
            });
        return;
    }
    }
}
