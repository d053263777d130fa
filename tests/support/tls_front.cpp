/*
 * Puts a TLS endpoint in front of a plain upstream port. The constructor loads the certificate and
 * key, binds the listener and makes an eventfd that serves as the stop signal. acceptLoop then
 * waits on the listener and starts one thread per client, and each thread runs relay, which
 * connects upstream and drives a Relay. A Relay completes the handshake, then polls client,
 * upstream and stop, passing decrypted client bytes upstream and batching upstream bytes into
 * single SSL_writes; it optionally renegotiates on a timer and adds completions to the shared
 * counter. The destructor writes the eventfd once, joins the acceptor and then every relay thread.
 */
#include "tests/support/tls_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

constexpr int kHandshakeTimeoutMs = 5000;

// Waits until fd is ready for events; false at the time-out, on an error or
// once the front stops (-1: no time-out).
bool waitReady(int fd, short events, int stopFd, int timeoutMs)
{
    // The stop fd is never read, so once written it stays readable and every later wait in every
    // thread returns false at once. A stop also wins over a ready fd. EINTR restarts the full
    // time-out. POLLERR and POLLHUP count as ready, which lets the caller's next call see the
    // failure.
    pollfd waits[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    int ready;
    do {
        ready = poll(waits, 2, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && waits[1].revents == 0 && waits[0].revents != 0;
}

// host:port as an IPv4 socket address; false when host is not an IPv4 address.
bool ipv4(const std::string& host, int port, sockaddr_in& address)
{
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

// A non-blocking connection to the upstream port, or -1.
int connectUpstream(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    const int one = 1;
    // The connect blocks. Only after it succeeds is the socket made non-blocking, which
    // readUpstream and sendUpstream rely on. TCP_NODELAY keeps small relayed writes from being
    // held back.
    if (!ipv4("127.0.0.1", port, address) ||
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One relayed connection: TLS towards the client, plain towards upstream.
class Relay {
public:
    // SSL_new may return null; run checks ssl_ before any other use.
    Relay(SSL_CTX* context, int client, int upstream, int stopFd, const Tls_Front_Options& options,
          std::atomic<int>& renegotiations)
        : ssl_(SSL_new(context)), client_(client), upstream_(upstream), stopFd_(stopFd),
          gather_(options.gather), renegotiateEvery_(options.renegotiateEvery), renegotiations_(renegotiations)
    {
    }
    ~Relay()
    {
        SSL_free(ssl_); // the client sees the TCP connection close
        close(upstream_);
        close(client_);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Relays until either side closes or the front stops.
    void run()
    {
        // The time-out applies to each wait inside complete, not to the handshake as a whole, so a
        // client that keeps sending bytes can take longer than kHandshakeTimeoutMs.
        if (ssl_ == nullptr || SSL_set_fd(ssl_, client_) != 1 ||
            !complete([this] { return SSL_accept(ssl_); }, kHandshakeTimeoutMs)) {
            return;
        }
        nextRenegotiation_ = std::chrono::steady_clock::now() + renegotiateEvery_;
        for (;;) {
            pollfd waits[3] = {{client_, POLLIN, 0}, {upstream_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            // Bytes that OpenSSL has already read and decrypted are not visible to poll on
            // client_, so any pending data forces a zero time-out. Otherwise poll wakes when a
            // renegotiation is due, or blocks without limit (-1) when renegotiation is off.
            const int timeout = SSL_pending(ssl_) > 0 ? 0 : untilRenegotiation();
            if (poll(waits, 3, timeout) < 0 && errno != EINTR) return;
            if (waits[2].revents != 0) return;
            if ((waits[0].revents != 0 || SSL_pending(ssl_) > 0) && !fromClient()) return;
            if (waits[1].revents != 0 && !fromUpstream()) return;
            // Renegotiation progresses inside the SSL_read and SSL_write calls above. Its
            // completion is therefore checked after them and before a new one may be started.
            countRenegotiation();
            if (untilRenegotiation() == 0 && !renegotiate()) return;
        }
    }

private:
    // Milliseconds until the next renegotiation is due; -1 for never.
    int untilRenegotiation() const
    {
        if (renegotiateEvery_.count() <= 0) return -1;
        // ceil keeps the result from reaching 0 before the deadline: 0.3 ms left gives 1, not 0,
        // so renegotiate is not triggered early. Overdue values clamp to 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextRenegotiation_ -
                                                                       std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(left.count(), 0));
    }

    // Sends the client a HelloRequest; the rest of the handshake runs within
    // the reads and writes that follow. One at a time.
    bool renegotiate()
    {
        // The deadline moves before the pending check, so a renegotiation still under way pushes
        // the next one back by a full interval. For example, with every = 1000 ms and one still
        // pending at 1000, the next attempt comes at 2000.
        nextRenegotiation_ = std::chrono::steady_clock::now() + renegotiateEvery_;
        if (renegotiating_) return true;
        renegotiating_ = true;
        if (SSL_renegotiate(ssl_) != 1) return false;
        ERR_clear_error();
        // WANT_READ and WANT_WRITE are the expected results here: the client's reply arrives later
        // and is processed by SSL_read in fromClient.
        const int result = SSL_do_handshake(ssl_);
        const int error = SSL_get_error(ssl_, result);
        return result == 1 || error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }

    void countRenegotiation()
    {
        // SSL_renegotiate_pending drops to 0 once the handshake started by renegotiate has
        // finished, so each completion is counted exactly once.
        if (renegotiating_ && SSL_renegotiate_pending(ssl_) == 0) {
            renegotiating_ = false;
            ++renegotiations_;
        }
    }

    // Runs an SSL call that may have to wait for the socket until it succeeds.
    template <typename Call>
    bool complete(Call call, int timeoutMs)
    {
        for (;;) {
            ERR_clear_error();
            const int result = call();
            if (result > 0) return true;
            const int error = SSL_get_error(ssl_, result);
            // Any other error, a closed connection included, makes the call fail.
            const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                                 : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                                 : 0;
            if (events == 0 || !waitReady(client_, events, stopFd_, timeoutMs)) return false;
        }
    }

    // Hands everything the client has sent on; false once it is gone.
    bool fromClient()
    {
        char buffer[16384];
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            // WANT_READ means everything readable has been passed on. A close, an error or any
            // other want ends the relay.
            if (n <= 0) return SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
            if (!sendUpstream(buffer, static_cast<std::size_t>(n))) return false;
        }
    }

    // Gathers what upstream sends within the gathering time and writes it to
    // the client in one SSL_write; false once upstream is gone.
    bool fromUpstream()
    {
        std::string gathered;
        bool open = readUpstream(gathered);
        // The window opens after the first read and is not extended by later bytes. With gather 40
        // ms, bytes arriving at 0 and 30 ms share one write, and bytes at 50 ms go into the next.
        const auto until = std::chrono::steady_clock::now() + gather_;
        while (open) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            // A stop also breaks out of the loop. What was gathered is still written, and run
            // notices the stop on its next poll.
            if (left.count() <= 0 || !waitReady(upstream_, POLLIN, stopFd_, static_cast<int>(left.count()))) {
                break;
            }
            open = readUpstream(gathered);
        }
        if (!gathered.empty()) {
            const int size = static_cast<int>(gathered.size());
            // -1 waits without limit for the client to accept the write; only the stop fd cuts
            // that short.
            if (!complete([&] { return SSL_write(ssl_, gathered.data(), size); }, -1)) return false;
        }
        // When upstream has closed, the gathered bytes still reach the client before false ends
        // the relay.
        return open;
    }

    // Appends what upstream has sent so far; false once it closed or failed.
    bool readUpstream(std::string& gathered)
    {
        char buffer[16384];
        for (;;) {
            const ssize_t n = recv(upstream_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                gathered.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // recv returning 0 means upstream closed, which gives false. EAGAIN, EWOULDBLOCK or
            // EINTR mean nothing more is there yet.
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }

    bool sendUpstream(const char* data, std::size_t size)
    {
        while (size > 0) {
            // MSG_NOSIGNAL turns a closed upstream into an EPIPE failure instead of a signal.
            // Partial sends advance data until size reaches 0.
            const ssize_t n = send(upstream_, data, size, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitReady(upstream_, POLLOUT, stopFd_, -1)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    SSL* ssl_;
    const int client_;
    const int upstream_;
    const int stopFd_;
    const std::chrono::milliseconds gather_;
    const std::chrono::milliseconds renegotiateEvery_;
    // All relays of one front add to this one atomic. The front outlives them because its
    // destructor joins every relay thread.
    std::atomic<int>& renegotiations_;
    std::chrono::steady_clock::time_point nextRenegotiation_;
    // Set by renegotiate and cleared by countRenegotiation, which keeps renegotiations to one at a
    // time.
    bool renegotiating_ = false;
};

} // namespace

Tls_Front::Tls_Front(int upstreamPort, const std::string& certFile, const std::string& keyFile,
                     Tls_Front_Options options)
    : upstreamPort_(upstreamPort), options_(std::move(options))
{
    context_ = SSL_CTX_new(TLS_server_method());
    // TLS 1.3 has no renegotiation.
    const int newest = options_.renegotiateEvery.count() > 0 ? TLS1_2_VERSION : 0;
    if (context_ == nullptr || SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context_, newest) != 1 ||
        SSL_CTX_use_certificate_chain_file(context_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context_) != 1) {
        // SSL_CTX_free accepts null, so this also covers the case where SSL_CTX_new failed.
        SSL_CTX_free(context_);
        throw std::runtime_error("TLS front: cannot load " + certFile + " and " + keyFile);
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Port 0 lets the kernel pick, and getsockname reads the choice back. The eventfd is created
    // last, so a failure there still closes the listener.
    if (listener_ < 0 || !ipv4(options_.address, 0, address) ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (stopFd_ = eventfd(0, EFD_CLOEXEC)) < 0) {
        if (listener_ >= 0) close(listener_);
        SSL_CTX_free(context_);
        throw std::runtime_error("TLS front: no listening socket on " + options_.address);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

Tls_Front::~Tls_Front()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    // With the acceptor joined, connections_ can no longer grow, so the swapped vector holds every
    // relay thread. They are joined outside the lock.
    acceptor_.join(); // no connection starts after this
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    close(listener_);
    close(stopFd_);
    SSL_CTX_free(context_);
}

void Tls_Front::acceptLoop()
{
    // A write to a client that has gone fails with EPIPE instead of killing
    // the test; the connection threads inherit the mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // sendUpstream already passes MSG_NOSIGNAL, but writes to the client go through OpenSSL, so
    // the mask is what covers those.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (waitReady(listener_, POLLIN, stopFd_, -1)) {
        // A non-blocking client socket makes SSL calls return WANT_READ or WANT_WRITE instead of
        // blocking, which lets complete also watch the stop fd.
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) continue;
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            // The lock matters because the destructor swaps connections_ out. If thread creation
            // throws, the client is closed here so it is not leaked.
            connections_.emplace_back([this, client] { relay(client); });
        } catch (const std::exception&) {
            close(client);
        }
    }
}

void Tls_Front::relay(int client)
{
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int upstream = connectUpstream(upstreamPort_);
    // When upstream cannot be reached, the client is closed before any handshake takes place.
    if (upstream < 0) {
        close(client);
        return;
    }
    // A temporary Relay: its destructor closes both sockets once run returns.
    Relay(context_, client, upstream, stopFd_, options_, renegotiations_).run();
}
