#pragma once
// The firmware job's final status (SUCCESS or FAILED) until the hub confirms a
// reported state that carries it. Each job status goes out as it is made; only
// a final one is kept, and the kept one goes again when:
//
//   event                                 | decision
//   made(final status)                    | kept, replacing any other; due now, or
//                                         |   once the link is up when it is down
//   made(progress step, another job's)    | nothing kept: the newer status replaces it
//   made(text no report carries)          | nothing changes (unparsable or null)
//   notSent (no document: the web service | due again after the recheck wait
//     is down; or the client refused it)  |
//   answered 2xx                          | CONFIRMED: dropped
//   answered 429 / 5xx, or no answer on a | the Status_Resend schedule: waits that double
//     live link for the bound             |
//   answered 408 (the hub client's no     | AFTER_RECONNECTION: waits for linkUp
//     answer: the link dropped)           |
//   answered another status               | REFUSED: dropped (the caller logs it)
//   an answer to an earlier sending or    | IGNORED
//     to a replaced status                |
//   linkDown (or no client)               | waits for linkUp: nothing is queued in a
//                                         |   client while its link is down
//   linkUp (a link or a new client)       | due now when it waited for a link or a recheck
//
// No I/O, lock or clock of its own: its owner sends and calls it under a lock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/status_resend.h"

class Final_Fota_Status {
public:
    using Clock = Status_Resend::Clock;

    // Tells the answer to one sending from those to earlier ones.
    struct Ticket {
        std::uint64_t status = 0;
        Status_Resend::Attempt attempt = 0;
    };
    enum class Kind { FINAL, PROGRESS, NONE };
    enum class Answer { CONFIRMED, AGAIN_LATER, AFTER_RECONNECTION, REFUSED, IGNORED };

    // A document that could not be sent is tried again after this wait: the
    // local web service or the client is checked no more often.
    static constexpr std::chrono::milliseconds kRecheckWait{5000};

    explicit Final_Fota_Status(std::chrono::milliseconds firstWait = Status_Resend::kFirstWait,
                               std::chrono::milliseconds maxWait = Status_Resend::kMaxWait,
                               std::chrono::milliseconds noAnswerBound = Status_Resend::kNoAnswerBound,
                               std::chrono::milliseconds recheckWait = kRecheckWait);

    // What a job status document is: FINAL when its "StatusCode" is SUCCESS or
    // FAILED, NONE when no reported state would carry it, PROGRESS otherwise.
    static Kind kindOf(const std::string& status);

    // A job made this status document; its kind.
    Kind made(const std::string& status);
    // The kept final status; "" when none.
    const std::string& status() const { return status_; }
    // True when the kept status is to be sent now.
    bool due(Clock::time_point now) const;

    // The kept status is being handed to the client: the ticket for its answer.
    Ticket sending(Clock::time_point now);
    // It did not leave: no document could be built, or the client refused it.
    void notSent(Clock::time_point now);
    Answer answered(Ticket ticket, int httpStatus, Clock::time_point now);
    void linkDown();
    void linkUp();

private:
    enum class State { NONE, DUE_NOW, RECHECK, SCHEDULED, WAIT_LINK };

    void drop();

    const std::chrono::milliseconds firstWait_;
    const std::chrono::milliseconds maxWait_;
    const std::chrono::milliseconds noAnswerBound_;
    const std::chrono::milliseconds recheckWait_;
    State state_ = State::NONE;
    std::string status_;
    std::uint64_t statusNumber_ = 0; // moves on with every status made
    std::optional<Status_Resend> resend_; // the kept status's own schedule
    Clock::time_point recheckAt_{};
    bool linkDown_ = false; // from linkDown until linkUp
};
