/*
 * Implements the queue with one mutex guarding two deques and four flags, and two condition
 * variables: ready_ wakes the dispatcher in wait, cloudMessageRoom_ wakes a link thread blocked in
 * push. Ordinary events leave as a whole batch on each wait, while cloud messages stay queued
 * until the dispatcher pops them one at a time, and they count as a reason to return from wait
 * only after acceptCloudMessages.
 */
#include "hub/link_event_queue.h"

#include <algorithm>
#include <utility>

// A limit of 0 becomes 1; with 0 the room test in push could never pass and a cloud message would
// wait until the link is released.
Link_Event_Queue::Link_Event_Queue(std::size_t cloudMessageLimit)
    : cloudMessageLimit_(std::max<std::size_t>(cloudMessageLimit, 1))
{
}

void Link_Event_Queue::push(Mqtt_Link::Event event, bool cloudMessage)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (cloudMessage) {
            // Once linkStopping_ is set the message is appended even when the queue is full, so
            // during shutdown the size can exceed the limit.
            cloudMessageRoom_.wait(lock, [this] {
                return cloudMessages_.size() < cloudMessageLimit_ || linkStopping_;
            });
            cloudMessages_.push_back(std::move(event));
        } else {
            events_.push_back(std::move(event));
        }
    }
    ready_.notify_all();
}

void Link_Event_Queue::releaseLink()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        linkStopping_ = true;
    }
    cloudMessageRoom_.notify_all();
}

Link_Event_Queue::Batch Link_Event_Queue::wait(std::optional<Clock::time_point> deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] {
        return !events_.empty() || wakeRequested_ || dispatcherStop_ ||
               (!cloudMessages_.empty() && acceptCloudMessages_);
    };
    if (deadline) {
        // On timeout wait_until returns with the predicate false, and the batch handed back may be
        // empty.
        ready_.wait_until(lock, *deadline, ready);
    } else {
        ready_.wait(lock, ready);
    }
    Batch batch;
    // The swap hands over every queued ordinary event in order and leaves events_ empty; cloud
    // messages stay behind.
    batch.events.swap(events_);
    batch.stop = dispatcherStop_;
    // Cleared here, so each wake() makes at most one wait return early.
    wakeRequested_ = false;
    return batch;
}

std::optional<Mqtt_Link::Event> Link_Event_Queue::popCloudMessage()
{
    std::optional<Mqtt_Link::Event> next;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cloudMessages_.empty()) {
            return next;
        }
        next = std::move(cloudMessages_.front());
        cloudMessages_.pop_front();
    }
    // One slot was freed, so a link thread blocked in push may go on.
    cloudMessageRoom_.notify_all();
    return next;
}

void Link_Event_Queue::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wakeRequested_ = true;
    }
    ready_.notify_all();
}

void Link_Event_Queue::acceptCloudMessages()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        acceptCloudMessages_ = true;
    }
    ready_.notify_all();
}

void Link_Event_Queue::stopDispatcher()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dispatcherStop_ = true;
    }
    ready_.notify_all();
}

std::size_t Link_Event_Queue::cloudMessages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cloudMessages_.size();
}
