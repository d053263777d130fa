#pragma once
// The events a hub client keeps until the hub acknowledges them or their time
// runs out, in the order sent, with indexes so that a send, an acknowledgement
// or an expiry costs O(log n) however many events wait. When a link drops,
// libmosquitto forgets what it was sending: the outbox hands it over again on
// the next one. Not locked: its owner guards it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hub/hub_client.h"
#include "hub/mqtt_link.h"

class Event_Outbox {
public:
    using Clock = std::chrono::steady_clock;
    using Confirmation_Callback = Hub_Client_Iface::Confirmation_Callback;

    explicit Event_Outbox(Mqtt_Link& link) : link_(link) {}

    // Queues an event (a null callback: untracked) and hands the waiting
    // events to the link in order, as far as it takes them. OK, or the error
    // this event was refused with (then it is dropped without a confirmation).
    Hub_Result send(std::string topic, std::string payload, Confirmation_Callback callback,
                    std::optional<Clock::time_point> deadline);
    // Hands the waiting events to a link that has just come up.
    void flush();
    // The hub acknowledged this message of that link: the event's callback,
    // empty when it was none of the outbox's (or untracked).
    Confirmation_Callback acknowledge(std::uint64_t generation, int mid);
    // The links up to this generation dropped: what they held goes again.
    void linkDropped(std::uint64_t generation);
    // Removes the events whose time ran out by now: the callbacks to confirm MESSAGE_TIMEOUT.
    std::vector<Confirmation_Callback> expire(Clock::time_point now);
    // Events the link refused other than the one sent: the callbacks to confirm ERROR.
    std::vector<Confirmation_Callback> takeRefused();
    std::optional<Clock::time_point> nextDeadline() const;
    // Empties the outbox: the callbacks of the events it still held.
    std::vector<Confirmation_Callback> takeAll();

private:
    struct Outgoing_Event {
        std::string topic;
        std::string payload;
        Confirmation_Callback callback;
        std::optional<Clock::time_point> deadline;
        bool handedOver = false; // to the link of generation, as mid
        std::uint64_t generation = 0;
        int mid = 0;
    };
    using Events = std::map<std::uint64_t, Outgoing_Event>;

    // The result for the event watched, as send() gives it.
    Hub_Result flush(std::uint64_t watched);
    void erase(Events::iterator event);

    Mqtt_Link& link_;
    Events events_; // by id, in the order sent
    std::uint64_t nextId_ = 1;
    std::set<std::uint64_t> unsent_;                                  // not handed to a link
    std::map<std::pair<std::uint64_t, int>, std::uint64_t> inFlight_; // (generation, mid) -> id
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_; // (deadline, id)
    std::vector<Confirmation_Callback> refused_;
};
