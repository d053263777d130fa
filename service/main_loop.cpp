#include "service/main_loop.h"

#include <syslog.h>

#include <chrono>
#include <utility>

#include "app/file_put_iface.h"
#include "app/filter_operational_events.h"
#include "app/report_size_fit.h"
#include "foundation/logger.h"

namespace {

// A failure result as a forced outcome: never 0 (delivered) nor the
// scheduler's "not known yet", either of which would misreport the request.
std::int32_t failureOutcome(int result)
{
    return result == 0 || result == Send_Report_Scheduled::kStatusUnknown ? -1 : result;
}

} // namespace

Main_Loop::Main_Loop(Main_Loop_Parts parts) : parts_(std::move(parts)) {}

void Main_Loop::runOnce()
{
    const int operationalStatus = parts_.publisher->getStatus(operationalId_);
    const int forcedStatus = parts_.publisher->getStatus(forcedId_);
    settleOperational(operationalStatus);
    settleForced(forcedStatus);

    if (parts_.operationalScheduler->isDue()) {
        if (parts_.operationalScheduler->isForced()) {
            publishForced();
        } else {
            publishScheduled();
        }
    }
    if (parts_.shadowScheduler->isDue()) {
        parts_.syncReportedTwin(*parts_.twinPipeline);
    }
    if (parts_.timeScheduler->isDue()) {
        parts_.syncClock();
    }
    parts_.resendUnconfirmedStatuses();
    if (++passes_ > kPassesPerReload - 1) {
        passes_ = 0;
        parts_.operationalScheduler->updatePeriod();
        parts_.shadowScheduler->updatePeriod();
        parts_.retryWaitingDesired();
    }
}

void Main_Loop::run()
{
    for (;;) {
        runOnce();
        parts_.sleeper->sleepFor(std::chrono::seconds(1));
    }
}

void Main_Loop::settleOperational(int status)
{
    if (status == 0) {
        parts_.publisher->remove(operationalId_);
        const int removed = parts_.eventRemover->removeEvents(operationalHolder_);
        drainBacklog(operationalWaiting_, removed);
    } else if (status > 0) {
        logMessage(LOG_INFO, "Operational payload failed to send. Scheduling a retry (2min).");
        parts_.publisher->remove(operationalId_);
        parts_.operationalScheduler->scheduleRetry();
    }
}

void Main_Loop::settleForced(int status)
{
    if (status < 0) {
        return;
    }
    if (status > 0) {
        logMessage(LOG_INFO, "Forced upload failed to send.");
    }
    parts_.publisher->remove(forcedId_);
    // No later report's outcome may be taken for this request's. Once it is
    // stored the command worker may answer the request and hold the next one,
    // so its flag was taken with its uuid.
    forcedId_.clear();
    parts_.operationalScheduler->setStatus(status);
    if (status == 0 && forcedRemoveEvents_) {
        const int removed = parts_.eventRemover->removeEvents(forcedHolder_);
        drainBacklog(forcedWaiting_, removed);
    }
}

int Main_Loop::compress()
{
    const int result = parts_.operationalPipeline->compress(kCompressionName);
    if (result != 0) {
        logMessage(LOG_ERR, "Operational payload compression failed <%d>.", result);
    }
    return result;
}

std::size_t Main_Loop::fitMessageLimit(const char* properties, const std::string& compressionName,
                                       Report_Document& holder, const std::string& ready)
{
    const Report_Size_Fit fit(parts_.messageLimit, [this, properties](const std::string& payload) {
        return parts_.publisher->messageSize(properties, payload);
    });
    return fit.fit(holder, ready, *parts_.operationalPipeline, compressionName).waiting;
}

void Main_Loop::drainBacklog(std::size_t waiting, int removed)
{
    // The next report comes after the retry interval, not a whole period later,
    // but only while the backlog drains: a report none of whose events left the
    // web service (active ones, refused removals) would carry them all again.
    if (waiting > 0 && removed > 0) {
        parts_.operationalScheduler->scheduleRetry();
    }
}

void Main_Loop::publishScheduled()
{
    Report_Document& document = *parts_.operationalPipeline;
    document.generate();
    operationalHolder_ = document;

    const char* properties = kCompressedProperties;
    const char* refused = "Operational payload publish not accepeted.";
    if (document.validate() != 0) {
        logMessage(LOG_ERR, "Operational Payload failed schema validation. Attempting mediation steps");
        filterOperationalEvents(*parts_.schemaValidator, document);
        if (document.validate() != 0) {
            properties = kUnvalidatedProperties;
        }
        refused = "Operational payload publish not accepted.";
    }
    const std::string ready = document.getData();
    if (compress() != 0) {
        // Plain text must not go out marked as compressed: the events stay
        // in the web service and the report is tried again.
        parts_.operationalScheduler->scheduleRetry();
        return;
    }
    operationalWaiting_ = fitMessageLimit(properties, kCompressionName, operationalHolder_, ready);
    const int result = parts_.publisher->publish(properties, document.getData(), operationalId_);
    if (result == File_Put_Iface::kNoClient) {
        // Not refused: the cloud is between two clients (an endpoint switch,
        // a fallback). Tried again like a failed send.
        logMessage(LOG_INFO, "Operational payload failed to send. Scheduling a retry (2min).");
        parts_.operationalScheduler->scheduleRetry();
    } else if (result != 0) {
        logMessage(LOG_ERR, "%s", refused);
    }
}

void Main_Loop::publishForced()
{
    Send_Report_Scheduled& scheduler = *parts_.operationalScheduler;
    // The request held stays unchanged until its outcome is stored.
    const std::string uuid = scheduler.getUuid();
    forcedRemoveEvents_ = scheduler.getRemoveEvents();
    scheduler.clearForced();
    if (uuid == operationalId_) {
        // Its outcome would be the scheduled report's, and its delivery would
        // settle that report too: a uuid from the cloud must not lend either.
        logMessage(LOG_ERR, "Forced upload request refused <%s>: the scheduled report's message id", uuid.c_str());
        scheduler.setStatus(-1);
        return;
    }
    forcedId_ = uuid;

    Report_Document& document = *parts_.operationalPipeline;
    document.generate();
    forcedHolder_ = document;
    if (document.validate() != 0) {
        logMessage(LOG_ERR, "Forced operational payload failed schema validation");
        scheduler.setStatus(kForcedSchemaFailure);
        return;
    }
    const char* properties = kUncompressedProperties;
    std::string compressionName;
    const std::string ready = document.getData();
    if (scheduler.getCompressionType() == "zlib") {
        const int result = compress();
        if (result != 0) {
            scheduler.setStatus(failureOutcome(result));
            return;
        }
        properties = kCompressedProperties;
        compressionName = kCompressionName;
    }
    forcedWaiting_ = fitMessageLimit(properties, compressionName, forcedHolder_, ready);
    // A refused publish leaves nothing outstanding: its result is the outcome,
    // so the waiting command ends.
    const int result = parts_.publisher->publish(properties, document.getData(), forcedId_);
    if (result != 0) {
        scheduler.setStatus(failureOutcome(result));
    }
}
