#pragma once
// The events of a hub client's link on their way to its dispatcher thread.
// Cloud-to-device messages wait in their own queue, bounded: when it is full
// the link thread waits for room, so it stops reading from the hub, which keeps
// what it has not delivered yet: nothing is lost, memory is bounded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "hub/mqtt_link.h"

class Link_Event_Queue {
public:
    using Clock = std::chrono::steady_clock;

    explicit Link_Event_Queue(std::size_t cloudMessageLimit);

    // Link thread: queues an event; a cloud message waits for room first,
    // unless the link is being stopped.
    void push(Mqtt_Link::Event event, bool cloudMessage);
    // The link is being stopped: a push waiting for room goes on.
    void releaseLink();

    struct Batch {
        std::deque<Mqtt_Link::Event> events; // other than cloud messages, in order
        bool stop = false;                   // the last batch
    };
    // Dispatcher: waits for events, a wake-up, the stop, a cloud message that
    // can be taken, or the deadline; returns the events that came.
    Batch wait(std::optional<Clock::time_point> deadline);
    // The oldest cloud message, if any.
    std::optional<Mqtt_Link::Event> popCloudMessage();

    // Makes the dispatcher's wait return.
    void wake();
    // Cloud messages are taken from now on (a message callback is set).
    void acceptCloudMessages();
    // The next batch is the last.
    void stopDispatcher();
    std::size_t cloudMessages();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable cloudMessageRoom_;
    std::deque<Mqtt_Link::Event> events_;
    std::deque<Mqtt_Link::Event> cloudMessages_;
    const std::size_t cloudMessageLimit_;
    bool acceptCloudMessages_ = false;
    bool wakeRequested_ = false;
    bool linkStopping_ = false;
    bool dispatcherStop_ = false;
};
