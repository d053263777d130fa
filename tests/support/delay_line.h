#pragma once
// A network path with a round trip, for what crosses a network in a test.
// The kernel here has no netem, so the line is built from TUN devices: the
// calling thread's network namespace is the device's side; the peers' side is
// a second namespace of the line's own. Each side has one TUN device, and a
// forwarder thread holds every IP packet (SYN and SYN-ACK too) for the one-way
// delay, optionally with jitter (order kept) and loss, before it hands it to
// the other side. The device side reaches the peers at peerAddress(i); they
// see it at kDeviceAddress. Everything goes away with the line.
//
// The calling thread's namespace must be the test's own (Private_Network, or
// the sandbox's): the line adds a device and routes there.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/network_namespace.h"

class Delay_Line {
public:
    struct Shape {
        std::chrono::milliseconds oneWay{75};
        std::chrono::milliseconds jitter{0}; // each packet up to this much later, in order
        double loss = 0.0;                   // share of packets dropped, 0 to 1
    };

    static constexpr const char* kDeviceAddress = "198.18.0.1";
    // The peers' side has addresses 198.18.0.2 and up; index 0 is the first.
    static std::string peerAddress(int index);

    // Throws std::runtime_error naming the step that failed.
    explicit Delay_Line(Shape shape, int peerAddresses = 3);
    ~Delay_Line();
    Delay_Line(const Delay_Line&) = delete;
    Delay_Line& operator=(const Delay_Line&) = delete;

    // Runs work with the calling thread on the peers' side: the sockets,
    // threads and child processes it makes there belong to that side.
    template <typename Work>
    auto onPeerSide(Work work) -> decltype(work())
    {
        return peerSide_->run(work);
    }

    // Packets the line has carried and dropped so far.
    std::uint64_t carried() const;
    std::uint64_t dropped() const;

private:
    struct Held_Packet {
        std::chrono::steady_clock::time_point due;
        std::vector<unsigned char> bytes;
    };
    struct Direction {
        int from = -1;
        int to = -1;
        std::deque<Held_Packet> held;
        std::chrono::steady_clock::time_point lastDue{};
    };

    void buildPeerSide(int peerAddresses);
    void run();
    void take(Direction& direction);
    // Hands over what is due; the time until the next packet is due, or -1.
    int deliverDue(Direction& direction);

    const Shape shape_;
    int nearNamespace_ = -1;
    std::unique_ptr<Network_Namespace> peerSide_;
    int nearTun_ = -1;
    int peerTun_ = -1;
    int stopFd_ = -1;
    Direction outbound_; // device to peers
    Direction inbound_;  // peers to device
    std::mt19937 random_{12345};
    mutable std::mutex countMutex_;
    std::uint64_t carried_ = 0;
    std::uint64_t dropped_ = 0;
    std::thread forwarder_;
};
