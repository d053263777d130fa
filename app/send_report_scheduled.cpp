/*
 * Keeps the schedule of one periodic job and the state of one forced upload. The main loop polls
 * isDue, calls scheduleRetry after a failed send and updatePeriod when the setting may have
 * changed. The command worker delivers forced requests through update; the main loop reads them
 * back with the getters, then reports with setStatus and clearForced. Only the forced-request
 * fields cross threads, under forcedMutex_.
 */
#include "app/send_report_scheduled.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <syslog.h>

#include "app/long32.h"
#include "foundation/logger.h"

using nlohmann::json;

Send_Report_Scheduled::Send_Report_Scheduled(const std::int64_t* startTime, Expiry_Iface* expiry,
                                             Settings_Reader_Iface* periodReader,
                                             Time_Source_Iface* clock)
    : expiry_(expiry), clock_(clock), nextDueTime_(*startTime), period_(defaultPeriod_),
      periodReader_(periodReader)
{
    // The period stays at the default when the setting cannot be read or parsed.
    updatePeriod();
}

std::int64_t Send_Report_Scheduled::now()
{
    return static_cast<std::int64_t>(clock_->getSeconds());
}

bool Send_Report_Scheduled::expired(std::int64_t dueTime)
{
    // The deadline test takes an int; a due time beyond its range is decades away.
    const std::int64_t clamped = std::clamp<std::int64_t>(dueTime, INT_MIN, INT_MAX);
    return expiry_->isExpired(static_cast<int>(clamped));
}

bool Send_Report_Scheduled::isDue()
{
    const bool due = expired(nextDueTime_);
    const bool retryDue = retryPending_ && expired(retryDueTime_);
    // With period_ at 0, neither the period nor a retry can make the job due; only a forced upload
    // can.
    if (period_ > 0 && (due || retryDue)) {
        // Any due return cancels a pending retry, since the send it would repeat runs now.
        retryPending_ = false;
        if (due) {
            // The next due time counts from this check, not from the old due time: with period
            // 21600 checked at 30000, the next is 51600. A retry alone leaves nextDueTime_ as it
            // was.
            nextDueTime_ = now() + period_;
        }
        return true;
    }
    return isForced();
}

void Send_Report_Scheduled::updatePeriod()
{
    std::string text;
    if (periodReader_->read(text) != 0) {
        logMessage(LOG_ERR, "Error getting setting from parameters. Skipping update.");
        return;
    }

    std::int32_t value = period_;
    try {
        value = static_cast<std::int32_t>(stolInt32(text));
    } catch (const std::invalid_argument& error) {
        logMessage(LOG_ERR, "Error getting schedule period <%s>. Invalid argument: <%s>. Skipping update.",
                   text.c_str(), error.what());
        return;
    } catch (const std::out_of_range& error) {
        logMessage(LOG_ERR,
                   "Error getting schedule period <%s>. Out of Range error: <%s>. Skipping update.",
                   text.c_str(), error.what());
        return;
    } catch (...) {
        logMessage(LOG_ERR, "Error getting schedule period <%s>. Undefined error. Skipping update.",
                   text.c_str());
        return;
    }

    // Any value below 240 other than 0, negatives included, becomes 240, so 0 is the only value
    // here that turns the period off; 60 and -5 both give 240.
    if (value < minimumPeriod_ && value != 0) {
        logMessage(LOG_INFO, "Requested upload period <%d> lower than minimum <%d>. Using minimum.",
                   value, minimumPeriod_);
        value = minimumPeriod_;
    }
    // An unchanged value keeps the running due time, so rereading the setting does not push the
    // next job back.
    if (value == period_) {
        return;
    }
    period_ = value;
    logMessage(LOG_INFO, "Updating period <%d>.", period_);
    // After a change to 0, this due time is reached at once, but isDue ignores it while the period
    // is 0.
    nextDueTime_ = now() + period_;
}

int Send_Report_Scheduled::scheduleRetry()
{
    retryPending_ = true;
    // The retry is due 120 s after this call; a second call before then moves it to 120 s after
    // the later call.
    retryDueTime_ = now() + retryInterval_;
    return 0;
}

std::int32_t Send_Report_Scheduled::getPeriod() const
{
    return period_;
}

void Send_Report_Scheduled::update(Observable_Iface*, Observer_Argument* argument)
{
    if (argument == nullptr) {
        return;
    }
    bool failed = false;
    const json request = argument->getJson(failed);
    if (failed) {
        logMessage(LOG_ERR, "Failed to get json argument from connect interactor <%s>",
                   argument->getError().c_str());
    }

    // The lock is held through the answer, so hold, answer and a setStatus from the main loop
    // never interleave.
    std::lock_guard<std::mutex> lock(forcedMutex_);
    // A request that cannot be taken is answered at once: it must neither wait
    // for ever nor be told the outcome of another request.
    if (failed || !acceptable(request)) {
        argument->set(std::string("FAILED"));
        return;
    }
    const std::string uuid = request["uuid"].get<std::string>();
    // With no request held, the new one is taken and, its outcome still unknown, answered "WAIT"
    // below.
    if (uuid_.empty()) {
        hold(request);
    } else if (uuid != uuid_) {
        // One request is held at a time; another waits, raising nothing, until
        // the one held has been answered. Replacing the held one would leave
        // its command asking again, and each ask would force another report.
        argument->set(std::string("WAIT"));
        return;
    }
    // For the held uuid the answer is "WAIT" until setStatus records an outcome; the first ask
    // after that gets "SUCCESS" or "FAILED" and frees the slot.
    argument->set(answer());
}

bool Send_Report_Scheduled::acceptable(const json& request)
{
    // has checks both that the member exists and that the given json type test, such as is_string,
    // holds for it.
    const auto has = [&request](const char* name, bool (json::*isType)() const noexcept) {
        const auto member = request.find(name);
        return member != request.end() && ((*member).*isType)();
    };
    if (!request.is_object() || !has("uuid", &json::is_string) ||
        !has("compressionType", &json::is_string) || !has("removeEvents", &json::is_boolean) ||
        !has("triageValidation", &json::is_boolean)) {
        logMessage(LOG_ERR, "Forced upload request refused <%s>", request.dump().c_str());
        return false;
    }
    if (request["uuid"].get<std::string>().empty()) { // an empty uuid means "no request held"
        logMessage(LOG_ERR, "Forced upload request refused <%s>", request.dump().c_str());
        return false;
    }
    return true;
}

void Send_Report_Scheduled::hold(const json& request)
{
    uuid_ = request["uuid"].get<std::string>();
    // An earlier request's outcome is discarded, so the new request reads "WAIT" until its own
    // status arrives.
    status_ = kStatusUnknown;
    forced_ = true;
    removeEvents_ = request["removeEvents"].get<bool>();
    triageValidation_ = request["triageValidation"].get<bool>();
    compressionType_ = request["compressionType"].get<std::string>();
}

std::string Send_Report_Scheduled::answer()
{
    if (status_ == kStatusUnknown) {
        return "WAIT";
    }
    // Clearing the uuid lets the next request be held; status_ keeps this outcome until that
    // request resets it.
    uuid_.clear();
    return status_ == 0 ? "SUCCESS" : "FAILED";
}

bool Send_Report_Scheduled::isForced()
{
    std::lock_guard<std::mutex> lock(forcedMutex_);
    return forced_;
}

void Send_Report_Scheduled::clearForced()
{
    std::lock_guard<std::mutex> lock(forcedMutex_);
    forced_ = false;
}

std::string Send_Report_Scheduled::getUuid()
{
    std::lock_guard<std::mutex> lock(forcedMutex_);
    return uuid_;
}

std::string Send_Report_Scheduled::getCompressionType()
{
    std::lock_guard<std::mutex> lock(forcedMutex_);
    return compressionType_;
}

bool Send_Report_Scheduled::getRemoveEvents()
{
    std::lock_guard<std::mutex> lock(forcedMutex_);
    return removeEvents_;
}

void Send_Report_Scheduled::setStatus(std::int32_t status)
{
    std::lock_guard<std::mutex> lock(forcedMutex_);
    // An outcome never reads as "not known yet", or its command would wait for ever.
    status_ = status == kStatusUnknown ? -1 : status;
}
