/*
 * Gives each event a rising id and hands events to Mqtt_Link strictly in id order. unsent_ holds
 * the ids not yet taken, inFlight_ maps a link's (generation, mid) to the id so an acknowledgement
 * finds its event, and deadlines_ orders ids by expiry. Every removal goes through erase(), which
 * keeps the four indexes consistent with events_. When a link drops, linkDropped() moves its
 * in-flight ids back to unsent_, and the next flush() republishes them ahead of newer events in
 * their original order. Callbacks are returned to the owner and never invoked here.
 */
#include "hub/event_outbox.h"

#include <mosquitto.h>
#include <syslog.h>

#include "foundation/logger.h"

Hub_Result Event_Outbox::send(std::string topic, std::string payload, Confirmation_Callback callback,
                              std::optional<Clock::time_point> deadline)
{
    // Ids start at 1, so the 0 that flush() passes never matches a real event.
    const std::uint64_t id = nextId_++;
    if (deadline) deadlines_.emplace(*deadline, id);
    unsent_.insert(id);
    Outgoing_Event& event = events_[id];
    event.topic = std::move(topic);
    event.payload = std::move(payload);
    event.callback = std::move(callback);
    event.deadline = deadline;
    // Passing this id lets a refusal of this event come back as the result instead of going into
    // refused_.
    return flush(id);
}

void Event_Outbox::flush()
{
    flush(0);
}

Hub_Result Event_Outbox::flush(std::uint64_t watched)
{
    Hub_Result watchedResult = Hub_Result::OK;
    while (!unsent_.empty()) {
        // unsent_ is ordered, so the lowest id, the oldest waiting event, is always tried first.
        const auto it = events_.find(*unsent_.begin());
        Outgoing_Event& event = it->second;
        int error = 0;
        const auto result =
            link_.publish(event.topic, event.payload, 1, &event.mid, &error, &event.generation);
        if (result == Mqtt_Link::Send_Result::NOT_UP) {
            break; // the rest waits behind it, in order
        }
        if (result == Mqtt_Link::Send_Result::HANDED_OVER) {
            unsent_.erase(unsent_.begin());
            event.handedOver = true;
            inFlight_[{event.generation, event.mid}] = it->first;
            continue;
        }
        logMessage(LOG_ERR, "Hub client: publish refused: %s", mosquitto_strerror(error));
        if (it->first == watched) {
            // The refused event is removed either way. Only its reporting differs: the watched one
            // returns its error, and any other queues its callback for takeRefused().
            watchedResult = publishRefusal(error);
        } else if (event.callback) {
            refused_.push_back(std::move(event.callback));
        }
        erase(it);
    }
    return watchedResult;
}

Event_Outbox::Confirmation_Callback Event_Outbox::acknowledge(std::uint64_t generation, int mid)
{
    const auto inFlight = inFlight_.find({generation, mid});
    if (inFlight == inFlight_.end()) {
        return nullptr; // not an event, or one that timed out
    }
    const auto event = events_.find(inFlight->second);
    Confirmation_Callback callback = std::move(event->second.callback);
    erase(event);
    return callback;
}

void Event_Outbox::linkDropped(std::uint64_t generation)
{
    // Except what a newer link (already up) took.
    while (!inFlight_.empty() && inFlight_.begin()->first.first <= generation) {
        // inFlight_ is ordered by generation first, so the loop takes the oldest links' entries
        // and stops at the first newer one. Example: dropping generation 2 requeues entries of
        // generations 1 and 2 but keeps those of 3.
        const std::uint64_t id = inFlight_.begin()->second;
        inFlight_.erase(inFlight_.begin());
        // Cleared so erase() does not look up a (generation, mid) key that no longer exists.
        events_.at(id).handedOver = false;
        unsent_.insert(id);
    }
}

std::vector<Event_Outbox::Confirmation_Callback> Event_Outbox::expire(Clock::time_point now)
{
    // Gone from the outbox: the sender is told, and it is never sent again.
    std::vector<Confirmation_Callback> expired;
    // deadlines_ is sorted by time, so the loop stops at the first deadline still in the future.
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        const auto event = events_.find(deadlines_.begin()->second);
        expired.push_back(std::move(event->second.callback));
        erase(event);
    }
    return expired;
}

std::vector<Event_Outbox::Confirmation_Callback> Event_Outbox::takeRefused()
{
    // Leaves refused_ empty, so each callback is handed out once.
    return std::exchange(refused_, {});
}

std::optional<Event_Outbox::Clock::time_point> Event_Outbox::nextDeadline() const
{
    if (deadlines_.empty()) return std::nullopt;
    return deadlines_.begin()->first;
}

std::vector<Event_Outbox::Confirmation_Callback> Event_Outbox::takeAll()
{
    std::vector<Confirmation_Callback> callbacks;
    for (auto& entry : events_) {
        if (entry.second.callback) callbacks.push_back(std::move(entry.second.callback));
    }
    events_.clear();
    unsent_.clear();
    inFlight_.clear();
    deadlines_.clear();
    return callbacks;
}

void Event_Outbox::erase(Events::iterator event)
{
    unsent_.erase(event->first);
    // Only a handed-over event has an inFlight_ key; its generation and mid mean nothing
    // otherwise.
    if (event->second.handedOver) {
        inFlight_.erase({event->second.generation, event->second.mid});
    }
    if (event->second.deadline) {
        deadlines_.erase({*event->second.deadline, event->first});
    }
    events_.erase(event);
}
