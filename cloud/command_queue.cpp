/*
 * Keeps the unanswered commands as entries keyed by message UUID, with at most one moved into
 * inWork_. append gives each intake command a ticket and keeps it unworkable until received marks
 * that ticket, and take hands out only a workable front. restore adds saved commands as workable
 * and skips any key already held.
 */
#include "cloud/command_queue.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/json_lookup.h"
#include "foundation/json_parse.h"

Command_Queue::Entry Command_Queue::entryOf(std::string text, Ticket ticket, bool workable)
{
    Entry entry;
    // Text nested too deep is not parsed, so it is keyed by its whole text, like unparsable or
    // non-object text or text without a UUID.
    if (jsonDepthWithin(text)) {
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
        entry.key = document.is_object() ? dottedString(document, "metadata.message_UUID") : std::string();
    }
    if (entry.key.empty()) {
        entry.key = text;
    }
    entry.text = std::move(text);
    entry.ticket = ticket;
    entry.workable = workable;
    return entry;
}

bool Command_Queue::holds(const std::string& key) const
{
    if (inWork_ && inWork_->key == key) {
        return true;
    }
    // Only restore checks for duplicates; append queues whatever it is given.
    return std::any_of(queue_.begin(), queue_.end(), [&](const Entry& entry) { return entry.key == key; });
}

bool Command_Queue::restore(const std::string& text)
{
    // Ticket 0 is never issued because nextTicket_ starts at 1, so received cannot match a
    // restored entry.
    Entry entry = entryOf(text, 0, true);
    if (holds(entry.key)) {
        return false;
    }
    queue_.push_back(std::move(entry));
    return true;
}

Command_Queue::Ticket Command_Queue::append(std::string text)
{
    const Ticket ticket = nextTicket_++;
    queue_.push_back(entryOf(std::move(text), ticket, false));
    return ticket;
}

void Command_Queue::received(Ticket ticket)
{
    for (Entry& entry : queue_) {
        if (entry.ticket == ticket) {
            entry.workable = true;
            return;
        }
    }
}

bool Command_Queue::hasWork() const
{
    // Only the front counts, so a workable entry waits behind an unworkable front and the saved
    // order holds.
    return !inWork_ && !queue_.empty() && queue_.front().workable;
}

std::optional<std::string> Command_Queue::take()
{
    if (!hasWork()) {
        return std::nullopt;
    }
    inWork_ = std::move(queue_.front());
    queue_.pop_front();
    // The entry stays in inWork_, so savedCopy keeps listing it first until putBack or finish.
    return inWork_->text;
}

void Command_Queue::putBack()
{
    if (inWork_) {
        queue_.push_back(std::move(*inWork_));
        inWork_.reset();
    }
}

void Command_Queue::finish()
{
    inWork_.reset();
}

std::deque<std::string> Command_Queue::savedCopy() const
{
    std::deque<std::string> copy;
    if (inWork_) {
        copy.push_back(inWork_->text);
    }
    for (const Entry& entry : queue_) {
        copy.push_back(entry.text);
    }
    return copy;
}
