/*
 * Holds one final job status and its own Status_Resend schedule, which exist only while the state
 * is not NONE. made() classifies the text through kindOf and replaces whatever was kept. The
 * caller checks due(), calls sending() and then answered() with that ticket, or notSent() when
 * nothing left. Every drop() moves statusNumber_ on, so tickets from a replaced status no longer
 * match.
 */
#include "cloud/final_fota_status.h"

#include <nlohmann/json.hpp>

#include "foundation/status_codes.h"
#include "hub/hub_client.h"

Final_Fota_Status::Final_Fota_Status(std::chrono::milliseconds firstWait, std::chrono::milliseconds maxWait,
                                     std::chrono::milliseconds noAnswerBound,
                                     std::chrono::milliseconds recheckWait)
    : firstWait_(firstWait), maxWait_(maxWait), noAnswerBound_(noAnswerBound), recheckWait_(recheckWait)
{
}

Final_Fota_Status::Kind Final_Fota_Status::kindOf(const std::string& status)
{
    // Parsing without exceptions turns unparsable text into a discarded value instead of throwing.
    const nlohmann::json document = nlohmann::json::parse(status, nullptr, false);
    if (document.is_discarded() || document.is_null()) {
        return Kind::NONE;
    }
    // A JSON string, number or array is still something a report carries, so it counts as a
    // progress step.
    if (!document.is_object()) {
        return Kind::PROGRESS;
    }
    const auto code = document.find("StatusCode");
    // Only an integer code is compared; a code given as text or a float counts as progress.
    if (code != document.end() && code->is_number_integer()) {
        const auto value = code->get<std::int64_t>();
        if (value == FOTA_STATUS_SUCCESS || value == FOTA_STATUS_FAILED) {
            return Kind::FINAL;
        }
    }
    return Kind::PROGRESS;
}

Final_Fota_Status::Kind Final_Fota_Status::made(const std::string& status)
{
    const Kind kind = kindOf(status);
    if (kind == Kind::NONE) {
        return kind;
    }
    // A progress step also drops the kept final status and so invalidates its tickets.
    drop();
    if (kind == Kind::FINAL) {
        status_ = status;
        state_ = linkDown_ ? State::WAIT_LINK : State::DUE_NOW;
        resend_.emplace(firstWait_, maxWait_, noAnswerBound_);
    }
    return kind;
}

bool Final_Fota_Status::due(Clock::time_point now) const
{
    switch (state_) {
    case State::DUE_NOW: return true;
    case State::RECHECK: return now >= recheckAt_;
    case State::SCHEDULED: return resend_->due(now);
    case State::NONE:
    case State::WAIT_LINK: break;
    }
    return false;
}

Final_Fota_Status::Ticket Final_Fota_Status::sending(Clock::time_point now)
{
    if (state_ == State::NONE) {
        return {};
    }
    // From here on due() follows the resend schedule until an answer comes.
    state_ = State::SCHEDULED;
    return {statusNumber_, resend_->sent(now)};
}

void Final_Fota_Status::notSent(Clock::time_point now)
{
    if (state_ == State::NONE) {
        return;
    }
    state_ = State::RECHECK;
    recheckAt_ = now + recheckWait_;
}

Final_Fota_Status::Answer Final_Fota_Status::answered(Ticket ticket, int httpStatus, Clock::time_point now)
{
    if (state_ != State::SCHEDULED || ticket.status != statusNumber_) {
        return Answer::IGNORED;
    }
    // The 408 goes through the schedule first, so that only the latest attempt's loss leads to
    // waiting for the link.
    if (httpStatus == kReportedStateNoAnswer) {
        // Only the latest sending's loss counts; an earlier one's 408 may come
        // after a resend already went on a live link.
        if (resend_->answered(ticket.attempt, httpStatus, now) == Status_Resend::Answer::IGNORED) {
            return Answer::IGNORED;
        }
        state_ = State::WAIT_LINK;
        return Answer::AFTER_RECONNECTION;
    }
    switch (resend_->answered(ticket.attempt, httpStatus, now)) {
    case Status_Resend::Answer::CONFIRMED: drop(); return Answer::CONFIRMED;
    case Status_Resend::Answer::AGAIN_LATER: return Answer::AGAIN_LATER;
    case Status_Resend::Answer::ENDED: drop(); return Answer::REFUSED;
    case Status_Resend::Answer::IGNORED: break;
    }
    return Answer::IGNORED;
}

void Final_Fota_Status::linkDown()
{
    // Recorded even with nothing kept, so a final status made while the link is down waits for
    // linkUp.
    linkDown_ = true;
    if (state_ == State::NONE) {
        return;
    }
    resend_->linkDropped();
    state_ = State::WAIT_LINK;
}

void Final_Fota_Status::linkUp()
{
    linkDown_ = false;
    // SCHEDULED is left alone: linkDown has already moved a sent status to WAIT_LINK.
    if (state_ == State::WAIT_LINK || state_ == State::RECHECK) {
        state_ = State::DUE_NOW;
    }
}

void Final_Fota_Status::drop()
{
    state_ = State::NONE;
    status_.clear();
    resend_.reset();
    ++statusNumber_;
}
