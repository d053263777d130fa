#pragma once
// The cloud commands not yet answered, in the order they are worked, and the
// copy of them to save as "cmd_state": the command in work first, then the
// queue. No I/O, lock or clock: the cloud object makes each call and, where
// the table says "save", writes the copy, under its queue lock.
//
// Event              | Condition                                  | Decision
// -------------------|--------------------------------------------|------------------------------------------
// restore(text)      | its message UUID queued or in work already | skipped: that copy is this run's own
// restore(text)      | otherwise                                  | queued at the back; no save (the state file holds it)
// append(text)       | (the intake, before its RECEIVED)          | queued at the back, not workable yet; save
// received(ticket)   | its RECEIVED sent, or failed               | workable: no answer can overtake the RECEIVED
// take()             | nothing in work, front workable            | front in work, still saved; save
// take()             | queue empty, front not workable, or busy   | nothing
// putBack()          | in work (answered WAIT)                    | back of the queue, still saved; no save
// finish()           | in work (answered or dropped)              | removed; save
//
// At start-up the previous run's saved commands are restored before the first
// connect, so the commands the hub held for the device append to them; when
// the previous run was too short, its state is dropped and nothing is restored.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class Command_Queue {
public:
    // Names an appended command until its RECEIVED is settled.
    using Ticket = std::uint64_t;

    // A command the previous run saved; false when skipped.
    bool restore(const std::string& text);
    // A command from the intake; the copy is to be saved.
    Ticket append(std::string text);
    // The RECEIVED of that command went out or failed: it may be worked.
    void received(Ticket ticket);

    // Whether take() would give a command.
    bool hasWork() const;
    // The front command, now in work; the copy is to be saved.
    std::optional<std::string> take();
    // The command in work goes to the back again (WAIT).
    void putBack();
    // The command in work is done with (answered or dropped); the copy is to be saved.
    void finish();

    // The command in work, or null.
    const std::string* inWork() const { return inWork_ ? &inWork_->text : nullptr; }
    // Commands queued, the one in work not counted.
    std::size_t size() const { return queue_.size(); }
    // What "cmd_state" holds: the command in work, then the queue.
    std::deque<std::string> savedCopy() const;

private:
    struct Entry {
        std::string text;
        std::string key; // its message UUID, or the whole text without one
        Ticket ticket = 0;
        bool workable = true;
    };

    static Entry entryOf(std::string text, Ticket ticket, bool workable);
    bool holds(const std::string& key) const;

    std::deque<Entry> queue_;
    std::optional<Entry> inWork_;
    Ticket nextTicket_ = 1;
};
