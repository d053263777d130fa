#pragma once
// When to send again a reported status the hub has not confirmed. It does not
// know what the status is; its owner sends, calls the event methods under its
// own lock and asks due() now and then. Time points come in as arguments.
//
//   event                           | decision
//   sent(now)                       | in flight: due again after noAnswerBound
//   answered(latest, 2xx)           | CONFIRMED: nothing more to send
//   answered(latest, 429 or 5xx)    | AGAIN_LATER: due after a wait that doubles
//                                   |   from firstWait up to maxWait
//   answered(latest, other status)  | ENDED: refused for good (408, the hub
//                                   |   client's "no answer", is one: the link dropped)
//   answered(an earlier attempt)    | IGNORED: the latest attempt decides
//   linkDropped()                   | ended: a new link decides afresh
//
// The waits grow with the refusals in a row; a confirmation or an end starts
// the next sent() from the first wait again. A sent() before due (a newer
// status replaced the one waiting) keeps the refusals: the hub throttles the
// device, not one document.

#include <chrono>
#include <cstdint>
#include <optional>

class Status_Resend {
public:
    using Clock = std::chrono::steady_clock;
    using Attempt = std::uint64_t;

    enum class Answer { CONFIRMED, AGAIN_LATER, ENDED, IGNORED };

    // A hub throttles reported-state updates per device over windows of
    // seconds to a minute: 5 s leaves it a moment, and doubling reaches a
    // minute's window in four refusals; 5 min bounds how late a status lands
    // once the hub accepts again. A hub answers a reported state within
    // seconds: one silent for a minute on a live link has lost it.
    static constexpr std::chrono::milliseconds kFirstWait{5000};
    static constexpr std::chrono::milliseconds kMaxWait{300000};
    static constexpr std::chrono::milliseconds kNoAnswerBound{60000};

    explicit Status_Resend(std::chrono::milliseconds firstWait = kFirstWait,
                           std::chrono::milliseconds maxWait = kMaxWait,
                           std::chrono::milliseconds noAnswerBound = kNoAnswerBound);

    // The status went to the hub: the attempt to hand to answered().
    Attempt sent(Clock::time_point now);
    // The hub's status code for an attempt.
    Answer answered(Attempt attempt, int httpStatus, Clock::time_point now);
    // The link the attempts went on dropped: their answers are lost.
    void linkDropped();

    // True when the status should be sent now: refused for now and its wait is
    // over, or unanswered for longer than the bound.
    bool due(Clock::time_point now) const;
    // When it will be due; nothing when nothing is scheduled.
    std::optional<Clock::time_point> dueAt() const;
    // True while an attempt awaits its answer or a resend waits.
    bool pending() const { return state_ != State::IDLE; }

private:
    enum class State { IDLE, IN_FLIGHT, WAITING };

    std::chrono::milliseconds waitAfter(int refusals) const;
    void end();

    const std::chrono::milliseconds firstWait_;
    const std::chrono::milliseconds maxWait_;
    const std::chrono::milliseconds noAnswerBound_;
    State state_ = State::IDLE;
    Attempt latest_ = 0;
    int refusals_ = 0; // 429/5xx answers in a row
    Clock::time_point dueAt_{};
};
