/*
 * Forwards IP packets between two TUN devices, one in the calling thread's network namespace and
 * one in a namespace the line makes, holding each packet for a delay. The constructor builds the
 * far side first, returns the thread home, builds the near side, wires the two Direction records
 * from the two descriptors and only then starts the forwarder thread. That thread alone touches
 * the Direction queues, so only the carried and dropped counters need the mutex. The destructor
 * wakes it through the eventfd, joins it, and only then closes the descriptors it was polling.
 */
#include "tests/support/delay_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno as the failing call left it, so call it straight after that call.
[[noreturn]] void failed(const std::string& step)
{
    throw std::runtime_error("delay line: " + step + ": " + std::strerror(errno));
}

// Addresses of interfaces, set on a socket of the calling thread's namespace.
class Interfaces {
public:
    // A datagram socket used only as a handle for the address ioctls; it lives in the namespace
    // the thread is in when it is made.
    Interfaces() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        if (fd_ < 0) failed("socket");
    }
    ~Interfaces() { close(fd_); }

    // An address with its netmask; a name "dev:n" adds one beside the device's own.
    void address(const std::string& name, const std::string& address, const char* netmask)
    {
        ifreq request = named(name);
        setAddress(request.ifr_addr, address.c_str());
        if (ioctl(fd_, SIOCSIFADDR, &request) != 0) failed("address " + address + " on " + name);
        setAddress(request.ifr_netmask, netmask);
        if (ioctl(fd_, SIOCSIFNETMASK, &request) != 0) failed("netmask of " + name);
    }

private:
    // The zeroed request keeps the name terminated; names longer than IFNAMSIZ - 1 are cut.
    static ifreq named(const std::string& name)
    {
        ifreq request{};
        std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
        return request;
    }

    // Builds an IPv4 sockaddr_in and copies it over the request's generic sockaddr field.
    static void setAddress(sockaddr& target, const char* text)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, text, &address.sin_addr);
        std::memcpy(&target, &address, sizeof address);
    }

    int fd_;
};

// A TUN device of the calling thread's namespace, carrying bare IP packets;
// it goes when its descriptor is closed.
int openTun(const std::string& name)
{
    // Non-blocking, so take() can read until the queue is empty instead of blocking.
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) failed("open /dev/net/tun");
    ifreq request{};
    // IFF_NO_PI leaves out the packet-info header, so each read and write is exactly one IP
    // packet.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        close(fd);
        failed("TUN device " + name);
    }
    return fd;
}

// Resetting to -1 makes a second call on the same descriptor do nothing.
void closeIfOpen(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

std::string Delay_Line::peerAddress(int index)
{
    return "198.18.0." + std::to_string(2 + index);
}

Delay_Line::Delay_Line(Shape shape, int peerAddresses) : shape_(shape)
{
    try {
        // Taken first so both the peer side and the error path can bring the thread back here.
        nearNamespace_ = currentNetworkNamespace();
        buildPeerSide(peerAddresses);
        nearTun_ = openTun("dl-near");
        Interfaces().address("dl-near", kDeviceAddress, "255.255.255.0");
        interfaceUp("dl-near");
        stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0) failed("eventfd");
    } catch (...) {
        // A failure inside buildPeerSide would otherwise leave this thread in the new namespace.
        setns(nearNamespace_, CLONE_NEWNET);
        closeIfOpen(nearTun_);
        closeIfOpen(peerTun_);
        closeIfOpen(nearNamespace_);
        throw;
    }
    outbound_.from = nearTun_;
    outbound_.to = peerTun_;
    inbound_.from = peerTun_;
    inbound_.to = nearTun_;
    // Started last, so the thread sees every descriptor and both directions already set.
    forwarder_ = std::thread(&Delay_Line::run, this);
}

// A fresh namespace with loopback up, the peers' addresses on its TUN device
// and the device's address routed through it; the thread returns home after.
void Delay_Line::buildPeerSide(int peerAddresses)
{
    // The thread itself moves into the new namespace; the TUN device, loopback and addresses below
    // are all made there.
    if (unshare(CLONE_NEWNET) != 0) failed("unshare");
    peerSide_ = std::make_unique<Network_Namespace>();
    peerTun_ = openTun("dl-peers");
    interfaceUp("lo");
    Interfaces peers;
    peers.address("dl-peers", peerAddress(0), "255.255.255.0");
    for (int i = 1; i < peerAddresses; ++i) {
        // Extra addresses take a /32 mask, so only the first one carries the subnet.
        peers.address("dl-peers:" + std::to_string(i), peerAddress(i), "255.255.255.255");
    }
    interfaceUp("dl-peers");
    // Back in the test's namespace before the near TUN device is made.
    enterNetworkNamespace(nearNamespace_);
}

Delay_Line::~Delay_Line()
{
    const std::uint64_t one = 1;
    // Wakes the poll in run(); the thread must have returned before the descriptors below are
    // closed.
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    forwarder_.join();
    closeIfOpen(nearTun_);
    closeIfOpen(peerTun_);
    closeIfOpen(stopFd_);
    closeIfOpen(nearNamespace_);
}

std::uint64_t Delay_Line::carried() const
{
    // The forwarder thread raises the counters while tests read them.
    std::lock_guard<std::mutex> lock(countMutex_);
    return carried_;
}

std::uint64_t Delay_Line::dropped() const
{
    std::lock_guard<std::mutex> lock(countMutex_);
    return dropped_;
}

void Delay_Line::run()
{
    for (;;) {
        const int outboundWait = deliverDue(outbound_);
        const int inboundWait = deliverDue(inbound_);
        // -1 means nothing is held; poll then waits without a timeout. Outbound 30 and inbound -1
        // give 30; 30 and 12 give 12.
        int wait = outboundWait < 0 ? inboundWait : inboundWait < 0 ? outboundWait : std::min(outboundWait, inboundWait);
        pollfd waits[3] = {{nearTun_, POLLIN, 0}, {peerTun_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(waits, 3, wait) < 0 && errno != EINTR) return;
        // Stop wins over packets that arrived at the same time.
        if ((waits[2].revents & POLLIN) != 0) return;
        if ((waits[0].revents & POLLIN) != 0) take(outbound_);
        if ((waits[1].revents & POLLIN) != 0) take(inbound_);
    }
}

void Delay_Line::take(Direction& direction)
{
    // 65536 bytes holds any IPv4 packet.
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const ssize_t size = read(direction.from, buffer.data(), buffer.size());
        // EAGAIN on the empty non-blocking device ends the drain.
        if (size <= 0) return;
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (shape_.loss > 0 && chance(random_) < shape_.loss) {
            std::lock_guard<std::mutex> lock(countMutex_);
            ++dropped_;
            continue;
        }
        auto due = Clock::now() + shape_.oneWay;
        if (shape_.jitter.count() > 0) {
            std::uniform_int_distribution<long long> extra(0, shape_.jitter.count());
            due += std::chrono::milliseconds(extra(random_));
        }
        // A packet due at t+80 followed 1 ms later by one drawn for t+76 is held until t+80 as
        // well.
        due = std::max(due, direction.lastDue); // jitter never reorders
        direction.lastDue = due;
        direction.held.push_back({due, std::vector<unsigned char>(buffer.begin(), buffer.begin() + size)});
    }
}

int Delay_Line::deliverDue(Direction& direction)
{
    const auto now = Clock::now();
    while (!direction.held.empty() && direction.held.front().due <= now) {
        const auto& bytes = direction.held.front().bytes;
        // A full queue on the far side drops the packet, as a congested link would.
        [[maybe_unused]] const ssize_t written = write(direction.to, bytes.data(), bytes.size());
        direction.held.pop_front();
        std::lock_guard<std::mutex> lock(countMutex_);
        ++carried_;
    }
    if (direction.held.empty()) return -1;
    // Rounded up so poll does not wake before the packet is due: 0.3 ms left gives 1.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(direction.held.front().due - now);
    return static_cast<int>(std::max<long long>(wait.count(), 0));
}
