/*
 * Keeps one status's resend schedule as a three-state machine. sent() enters IN_FLIGHT with a
 * no-answer deadline, and answered() for the latest attempt either ends it or enters WAITING with
 * a backoff deadline. end() returns to IDLE, and due() and dueAt() only read the deadline.
 */
#include "cloud/status_resend.h"

// A maxWait below firstWait is raised to firstWait, so the cap never cuts the first wait.
Status_Resend::Status_Resend(std::chrono::milliseconds firstWait, std::chrono::milliseconds maxWait,
                             std::chrono::milliseconds noAnswerBound)
    : firstWait_(firstWait), maxWait_(maxWait < firstWait ? firstWait : maxWait), noAnswerBound_(noAnswerBound)
{
}

Status_Resend::Attempt Status_Resend::sent(Clock::time_point now)
{
    state_ = State::IN_FLIGHT;
    dueAt_ = now + noAnswerBound_;
    // Attempts count up from 1 and are never reset, so an answer to an earlier send never matches
    // latest_.
    return ++latest_;
}

Status_Resend::Answer Status_Resend::answered(Attempt attempt, int httpStatus, Clock::time_point now)
{
    // After linkDropped or a final answer the state is IDLE, so late answers are ignored.
    if (state_ != State::IN_FLIGHT || attempt != latest_) return Answer::IGNORED;
    if (httpStatus >= 200 && httpStatus <= 299) {
        end();
        return Answer::CONFIRMED;
    }
    if (httpStatus == 429 || (httpStatus >= 500 && httpStatus <= 599)) {
        state_ = State::WAITING;
        dueAt_ = now + waitAfter(++refusals_);
        return Answer::AGAIN_LATER;
    }
    end();
    return Answer::ENDED;
}

void Status_Resend::linkDropped()
{
    end();
}

bool Status_Resend::due(Clock::time_point now) const
{
    return state_ != State::IDLE && now >= dueAt_;
}

std::optional<Status_Resend::Clock::time_point> Status_Resend::dueAt() const
{
    if (state_ == State::IDLE) return std::nullopt;
    return dueAt_;
}

std::chrono::milliseconds Status_Resend::waitAfter(int refusals) const
{
    std::chrono::milliseconds wait = firstWait_;
    // With 5 s and 300 s, refusals 1, 2 and 4 give 5 s, 10 s and 40 s. Refusal 7 doubles six times
    // to 320 s and is capped to 300 s.
    for (int i = 1; i < refusals && wait < maxWait_; ++i) wait *= 2;
    return wait < maxWait_ ? wait : maxWait_;
}

void Status_Resend::end()
{
    state_ = State::IDLE;
    refusals_ = 0;
}
