#pragma once
// Whether the hub accepted the device on the client of the current connect
// attempt. Each attempt sets up a client of its own; what a client that was
// replaced or is being closed reports decides nothing (its destruction, or a
// status that comes late, must not mark the device connected or not).
//
// | event                     | condition                        | decision                 |
// |---------------------------|----------------------------------|--------------------------|
// | begin()                   |                                  | a new attempt; earlier ones are over |
// | status(a, authenticated)  | a is the open attempt            | CONNECTED; a is accepted |
// | status(a, not)            | a is the open attempt            | DISCONNECTED             |
// | status(a, any)            | a is older, or closed            | IGNORE                   |
// | close()                   |                                  | the open attempt is over |
//
// accepted(a): a is the open attempt and its hub accepted the device at least
// once (a link that drops afterwards reconnects by itself).
// No lock, thread or clock of its own: the caller serialises the calls.

#include <cstdint>

class Hub_Acceptance {
public:
    enum class Decision { IGNORE, CONNECTED, DISCONNECTED };

    std::uint64_t begin();
    Decision status(std::uint64_t attempt, bool authenticated);
    void close();
    bool accepted(std::uint64_t attempt) const;

private:
    // a is the attempt under way: its statuses count.
    bool isOpen(std::uint64_t attempt) const { return open_ && attempt == current_; }

    std::uint64_t current_ = 0;
    bool open_ = false;
    bool accepted_ = false;
};
