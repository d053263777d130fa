// The device twin inside the cloud object: desired documents from the hub are
// applied to the machine (and may start a firmware job), the outcome goes back
// as reported state, and the machine's settings are kept in step with what the
// cloud holds.

#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <syslog.h>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "cloud/azure_cloud.h"
#include "cloud/twin_state.h"
#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "foundation/report_document.h"
#include "foundation/status_codes.h"

using nlohmann::json;

namespace {

// Job id under which a firmware job from the twin is reported.
constexpr const char* kTwinFotaJobId = "72";

std::string compact(const json& value)
{
    // No indentation, no ASCII escaping, and invalid UTF-8 is replaced rather than making dump
    // throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool hasObject(const json& document, const char* name)
{
    const auto member = document.find(name);
    // Arrays, null or scalars under the name count as absent.
    return member != document.end() && member->is_object();
}

// A version number as an int, truncated toward zero. False when the member is
// missing or not a number, and also for a number that no int can hold.
bool readVersion(const json& object, const char* name, int& version)
{
    const auto member = object.find(name);
    if (member == object.end() || !member->is_number()) {
        return false;
    }
    if (member->is_number_unsigned()) {
        // An unsigned value above INT_MAX is refused; 3000000000 gives false.
        const auto value = member->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT_MAX)) {
            return false;
        }
        version = static_cast<int>(value);
        return true;
    }
    if (member->is_number_integer()) {
        const auto value = member->get<std::int64_t>();
        if (value < INT_MIN || value > INT_MAX) {
            return false;
        }
        version = static_cast<int>(value);
        return true;
    }
    // A fraction is truncated toward zero. The bounds are exclusive one beyond the int range, so
    // 2147483647.9 gives INT_MAX and -2147483648.5 gives INT_MIN, while NaN or infinity gives
    // false.
    const double value = member->get<double>();
    if (!std::isfinite(value) || value <= static_cast<double>(INT_MIN) - 1.0 ||
        value >= static_cast<double>(INT_MAX) + 1.0) {
        return false;
    }
    version = static_cast<int>(value);
    return true;
}

// "reported"."desiredStatus"."version", or -1.
int reportedDesiredVersion(const json& reported)
{
    const auto status = reported.find("desiredStatus");
    int version = -1;
    // A missing status, a status that is not an object, or a version that is missing, not a number
    // or out of range all give -1.
    if (status == reported.end() || !status->is_object() || !readVersion(*status, "version", version)) {
        return -1;
    }
    return version;
}

std::string fotaAnswer(int status, const std::string& message)
{
    return "{\"fota\":{\"message\":\"" + message + "\",\"statusCode\":" + std::to_string(status) +
           ",\"status\":\"" + fotaStatusName(status) + "\"}}";
}

// The compact text of the desired "fota" object: a firmware job; "" when there is none.
std::string fotaJobDocument(const json& desired)
{
    const auto fota = desired.find("fota");
    // An empty result tells processDesired there is no job to start.
    return fota != desired.end() && fota->is_object() ? compact(*fota) : std::string();
}

std::string badStateDocument(int state)
{
    // A state of 7 gives {"status": {"response": "Bad twin state. <7>"}}.
    return "{\"status\": {\"response\": \"Bad twin state. <" + std::to_string(state) + ">\"}}";
}

// A reported state the hub took (2xx).
bool hubAccepted(int status)
{
    // Both ends count, so 200 and 299 are accepted and 300 is not; a status of
    // kReportedStateNoAnswer is not accepted either.
    return status >= 200 && status <= 299;
}

// A full twin without desired section or version: asking again would bring
// the same, so what waited for it is given up.
void endWaitWithoutDesired(Desired_Twin_Order& order)
{
    // A negative result means no version was waiting, and nothing is logged.
    const int ended = order.fullTwinWithoutDesired();
    if (ended >= 0) {
        logMessage(LOG_WARNING, "Full twin without a desired version, desired version %d no longer waits for it.",
                   ended);
    }
}

} // namespace

bool Azure_Cloud::registerTwinCallbacks(Hub_Client_Iface& client)
{
    // The update callback is set before the full twin is asked for. A failure of either makes
    // setUpClient fail, and then the client is not installed.
    const Hub_Result twin = client.setTwinCallback(
        [this](Hub_Twin_Update_State state, const std::string& payload) { onTwinUpdate(state, payload); });
    if (twin != Hub_Result::OK) {
        logMessage(LOG_ERR, "Failed to register twin update callback.");
        return false;
    }
    // This request is the full twin that each new client fetches; its answer comes to onTwinGet.
    const Hub_Result get = client.getTwinAsync(
        [this](Hub_Twin_Update_State state, const std::string& payload) { onTwinGet(state, payload); });
    if (get != Hub_Result::OK) {
        logMessage(LOG_ERR, "Failed to register twin get callback.");
        return false;
    }
    return true;
}

void Azure_Cloud::onTwinUpdate(Hub_Twin_Update_State state, const std::string& payload)
{
    const int number = static_cast<int>(state);
    logMessage(LOG_DEBUG, "Device Twin Update received (state=%s (%d), size=%zu): %s\r\n", twinUpdateStateName(number),
               number, payload.size(), payload.c_str());
    // Everything that follows runs under desiredMutex_, including the web-service reads and the
    // status send in reportDesiredStatus.
    std::lock_guard<std::mutex> lock(desiredMutex_);
    // A full twin on this callback answers the client's own request after the link returned.
    if (state == Hub_Twin_Update_State::COMPLETE) {
        desiredOrder_.clientTwinEnded();
    }
    const Desired_Outcome outcome = desiredStatusOfUpdate(state, payload);
    // A document applied here whose status the hub confirmed needs no word:
    // a status now would replace the reported one that carries its version.
    if (outcome.silent) {
        return;
    }
    // Whatever happened, the cloud learns it with the machine's state.
    reportDesiredStatus(outcome);
}

Azure_Cloud::Desired_Outcome Azure_Cloud::desiredStatusOfUpdate(Hub_Twin_Update_State state,
                                                                const std::string& payload)
{
    if (payload.empty()) {
        logMessage(LOG_ERR, "Failed to get Twin data");
        // An empty payload is reported to the cloud as a failed desired status.
        return {buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_EMPTY_PAYLOAD, "Empty payload.")};
    }
    json document;
    json desired; // null: no desired object
    std::string desiredText;
    int reportedVersion = -1;
    const bool fullTwin = state == Hub_Twin_Update_State::COMPLETE;
    if (fullTwin) {
        // A full twin must be an object whose "reported" member is an object; anything else is
        // reported as invalid.
        if (!parseJsonLogged(payload, document, "Failed to parse twin document.") || !document.is_object() ||
            !hasObject(document, "reported")) {
            logMessage(LOG_ERR, "Invalid twin json object");
            return {buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INVALID, "")};
        }
        // The cache takes the reported section, so that a later syncReportedTwin compares against
        // what the cloud holds.
        setCachedCloudTwin(compact(document["reported"]));
        reportedVersion = reportedDesiredVersion(document["reported"]);
        if (!hasObject(document, "desired")) {
            endWaitWithoutDesired(desiredOrder_);
            return {};
        }
        // The desired section is moved out of the document; document["reported"] is not read again
        // after this.
        desired = std::move(document["desired"]);
        desiredText = compact(desired);
    } else if (state == Hub_Twin_Update_State::PARTIAL) {
        // A patch that fails to parse or is not an object leaves desired null, so the version
        // check below reports it as having no version.
        if (parseJsonLogged(payload, document, "Failed to parse twin document.") && document.is_object()) {
            desired = std::move(document);
        }
        // The patch text is kept as received, to be written as it came.
        desiredText = payload;
    } else {
        logMessage(LOG_ERR, "Bad Twin state <%d>", static_cast<int>(state));
        return {badStateDocument(static_cast<int>(state))};
    }

    int version = 0;
    // A "$version" given as text, such as "5", counts as no version.
    if (!desired.is_object() || !readVersion(desired, "$version", version)) {
        logMessage(LOG_ERR, "Desired document with no version.");
        // Only a full twin gives up the waiting version; a bad patch leaves it waiting.
        if (fullTwin) {
            endWaitWithoutDesired(desiredOrder_);
        }
        return {buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_NO_VERSION, "")};
    }
    const Desired_Twin_Order::Verdict verdict =
        fullTwin ? desiredOrder_.fullTwin(version, reportedVersion) : desiredOrder_.patch(version);
    return actOnVerdict(verdict, desiredText, desired, version, fullTwin);
}

void Azure_Cloud::onTwinGet(Hub_Twin_Update_State state, const std::string& payload)
{
    const int number = static_cast<int>(state);
    logMessage(LOG_DEBUG, "Device Twin GET received (state=%s (%d), size=%zu): %s\r\n", twinUpdateStateName(number),
               number, payload.size(), payload.c_str());
    std::lock_guard<std::mutex> lock(desiredMutex_);
    // The request is ended before any check, so that every return below lets askTwinForWaiting ask
    // again.
    desiredOrder_.twinRequestEnded();
    if (payload.empty()) {
        logMessage(LOG_INFO, "Twin empty.");
        return;
    }
    if (state != Hub_Twin_Update_State::COMPLETE) {
        logMessage(LOG_ERR, "Expected to get full twin");
        return;
    }
    json document;
    if (!parseJsonLogged(payload, document, "Failed to parse twin document.") || !document.is_object() ||
        !hasObject(document, "reported")) {
        logMessage(LOG_ERR, "Invalid server twin reported object.");
        return;
    }
    const json& reported = document["reported"];
    // Without a desired section, the cache still takes the reported section; without a desired
    // version, the cache is left as it was.
    if (!hasObject(document, "desired")) {
        setCachedCloudTwin(compact(reported));
        endWaitWithoutDesired(desiredOrder_);
        return;
    }
    const json& desired = document["desired"];
    int version = 0;
    if (!readVersion(desired, "$version", version)) {
        logMessage(LOG_ERR, "Desired document with no version. Aborting.");
        endWaitWithoutDesired(desiredOrder_);
        return;
    }
    setCachedCloudTwin(compact(reported));
    const Desired_Twin_Order::Verdict verdict = desiredOrder_.fullTwin(version, reportedDesiredVersion(reported));
    // The desired section is compacted again here, since the payload also holds the reported
    // section.
    const Desired_Outcome outcome = actOnVerdict(verdict, compact(desired), desired, version, true);
    // Only the status of a document applied here is sent.
    if (outcome.ofApplied) {
        reportDesiredStatus(outcome);
    }
}

Azure_Cloud::Desired_Outcome Azure_Cloud::actOnVerdict(const Desired_Twin_Order::Verdict& verdict,
                                                       const std::string& desiredText, const json& desired,
                                                       int version, bool fullTwin)
{
    // The restart is only logged; the decision below is taken as usual.
    if (verdict.versionsRestarted) {
        logMessage(LOG_INFO, "Desired version %d below the one known here: the twin's versions started again.",
                   version);
    }
    using Decision = Desired_Twin_Order::Decision;
    switch (verdict.decision) {
    case Decision::APPLY:
        // Only APPLY writes to the machine or can start a firmware job.
        return processDesired(desiredText, version, fotaJobDocument(desired), fullTwin);
    case Decision::WAIT:
        if (verdict.stale) {
            logMessage(LOG_INFO, "Full twin of desired version %d older than a patch received since it was asked, "
                                 "left to the next retry.", version);
        } else {
            logMessage(LOG_INFO, "Desired patch left to the full twin of this connection.");
        }
        return {};
    case Decision::ASK_TWIN:
        if (verdict.stale) {
            logMessage(LOG_INFO, "Full twin of desired version %d older than a patch received since it was asked, "
                                 "asking for it again.", version);
            askTwinForWaiting("Asking again for the desired state.");
        } else {
            logMessage(LOG_INFO, "Desired patch left to the full twin, an earlier desired document waits.");
            // Otherwise the twin is not asked for now; retryWaitingDesired asks once the service
            // answers.
            if (machineTwinStateReadable(deps_.webService)) {
                askTwinForWaiting("Web service answers again, asking for the desired state.");
            }
        }
        return {};
    case Decision::REPORT_AGAIN:
    case Decision::REPORT_NOTHING:
        logMessage(LOG_INFO, "Desired document inferior version");
        // REPORT_NOTHING gives a silent outcome, and REPORT_AGAIN sends the applied status again.
        return appliedStatusAgain(verdict.decision == Decision::REPORT_NOTHING);
    case Decision::IGNORE:
        break;
    }
    logMessage(LOG_INFO, "Desired document inferior version");
    // IGNORE and any decision outside the switch end here, reported as an inferior version.
    return {buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INFERIOR_VERSION, "")};
}

Azure_Cloud::Desired_Outcome Azure_Cloud::appliedStatusAgain(bool confirmed)
{
    if (confirmed) {
        // A silent outcome makes onTwinUpdate send nothing, so the reported status that carries
        // the applied version stays as it is.
        Desired_Outcome silent;
        silent.silent = true;
        return silent;
    }
    logMessage(LOG_INFO, "Desired version %d applied here and not confirmed by the hub, reporting it again.",
               desiredOrder_.appliedVersion());
    // The outcome is marked as of an applied document, so reportDesiredStatus tracks it for
    // resending.
    return {desiredOrder_.appliedStatus(), true};
}

Azure_Cloud::Desired_Outcome Azure_Cloud::processDesired(const std::string& desiredText, int version,
                                                         const std::string& fotaJob, bool fullTwin)
{
    // The check comes before any job starts, so no firmware job is started for a document that
    // cannot be written now.
    if (!machineTwinStateReadable(deps_.webService)) {
        logMessage(LOG_ERR, "Web service not answering, desired document waits until it does.");
        desiredOrder_.serviceUnanswered(version);
        return {};
    }
    // The job, if any, runs while the settings are written; one started for
    // this version before its writes were cut is not started again.
    std::string answer = desiredOrder_.startedFotaAnswer(version, fotaJob);
    if (answer.empty() && !fotaJob.empty()) {
        answer = startFotaJob(fotaJob);
    }
    Desired_Writes writes = writeDesiredTwin(desiredText, version, answer, deps_.webService);
    if (writes.serviceUnanswered) {
        logMessage(LOG_ERR, "Web service stopped answering while desired version %d was written, it waits until "
                            "the service answers.", version);
        // writesCut keeps the answer and the job, so the retry of this version reuses them and
        // does not start the job twice.
        desiredOrder_.writesCut(version, answer, fotaJob);
        return {};
    }
    // The status is moved into the order; appliedStatus reads it back for the report.
    desiredOrder_.applied(version, fullTwin, std::move(writes.status));
    return {desiredOrder_.appliedStatus(), true};
}

void Azure_Cloud::reportDesiredStatus(const Desired_Outcome& outcome)
{
    const std::string document = buildReportedTwin(outcome.status, "", deps_.webService);
    // A serial of 0 marks a status that is not of an applied document; its answer is only logged.
    const std::uint64_t serial = outcome.ofApplied ? desiredOrder_.appliedSerial() : 0;
    // Taken before the send: the answer may come at once on the client's thread.
    const Status_Resend::Attempt attempt =
        outcome.ofApplied ? desiredOrder_.statusSent(Status_Resend::Clock::now()) : 0;
    const Hub_Result sent = sendReportedState(
        document, [this, serial, attempt](int status) { onDesiredStatusAnswered(serial, attempt, status); });
    if (!outcome.ofApplied) {
        return;
    }
    // Not handed to the hub: the version waits, and the full twin that the
    // retry fetches shows it unreported, so its status goes again.
    if (document.empty()) {
        logMessage(LOG_ERR, "Web service not answering, desired document waits until it does.");
    }
    if (document.empty() || sent != Hub_Result::OK) {
        // statusNotTaken covers two cases: an empty document, meaning the web service did not
        // answer, and a document the client did not take.
        desiredOrder_.statusNotTaken();
    }
}

void Azure_Cloud::onDesiredStatusAnswered(std::uint64_t serial, Status_Resend::Attempt attempt, int status)
{
    onReportedStateSent(status);
    // A status that is not of an applied document has no resend bookkeeping.
    if (serial == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(desiredMutex_);
    // The order weighs the answer against the serial and attempt taken when the status was sent.
    switch (desiredOrder_.statusAnswered(serial, attempt, status, Status_Resend::Clock::now())) {
    case Desired_Twin_Order::Status_Answer::AGAIN_LATER:
        logMessage(LOG_WARNING, "Desired status answered <%d>, sending it again later.", status);
        break;
    case Desired_Twin_Order::Status_Answer::ENDED:
        // No answer means the link dropped: the full twin on its return decides.
        if (status != kReportedStateNoAnswer) {
            logMessage(LOG_ERR, "Desired status refused by the hub <%d>, not sent again.", status);
        }
        break;
    case Desired_Twin_Order::Status_Answer::CONFIRMED:
    case Desired_Twin_Order::Status_Answer::IGNORED:
        break;
    }
}

void Azure_Cloud::resendDesiredStatus()
{
    std::lock_guard<std::mutex> lock(desiredMutex_);
    // resendDue is checked under the same lock as the twin callbacks, so it cannot interleave with
    // an apply.
    if (!desiredOrder_.resendDue(Status_Resend::Clock::now())) {
        return;
    }
    logMessage(LOG_INFO, "Desired version %d not confirmed by the hub, sending its status again.",
               desiredOrder_.appliedVersion());
    reportDesiredStatus({desiredOrder_.appliedStatus(), true});
}

void Azure_Cloud::retryWaitingDesired()
{
    {
        std::lock_guard<std::mutex> lock(desiredMutex_);
        // This first check only spares the service read when nothing waits. askTwinForWaiting
        // checks again under the lock, as the state may have changed in between.
        if (!desiredOrder_.twinWanted()) {
            return;
        }
    }
    // Not under the lock: the hub's callbacks need it, and the service may be slow.
    if (!machineTwinStateReadable(deps_.webService)) {
        return;
    }
    std::lock_guard<std::mutex> lock(desiredMutex_);
    askTwinForWaiting("Web service answers again, asking for the desired state.");
}

void Azure_Cloud::askTwinForWaiting(const char* reason)
{
    if (!desiredOrder_.twinWanted()) {
        return;
    }
    // clientMutex_ is taken while desiredMutex_ is held, the same order that reportDesiredStatus
    // follows through sendReportedState.
    std::lock_guard<std::mutex> lock(clientMutex_);
    // Without a client, the next connection fetches the full twin anyway.
    if (client_ == nullptr) {
        return;
    }
    // Marked before asking: the answer may come on the client's thread at once.
    desiredOrder_.twinAsked();
    if (client_->getTwinAsync([this](Hub_Twin_Update_State state, const std::string& payload) {
            onTwinGet(state, payload);
        }) != Hub_Result::OK) {
        // A request the client refused is ended at once, so a later call can ask again.
        desiredOrder_.twinRequestEnded();
        return;
    }
    logMessage(LOG_INFO, "%s", reason);
}

std::string Azure_Cloud::startFotaJob(const std::string& jobDocument)
{
    // Only one firmware job holds the lock at a time; a job already running turns this one down
    // with REJECTED.
    if (!firmwareLock_.tryLock()) {
        return fotaAnswer(FOTA_STATUS_REJECTED, fotaStatusMessage(FOTA_STATUS_REJECTED) + ". Fota already locked.");
    }
    const std::string accepted = fotaAnswer(FOTA_STATUS_ACCEPTED, fotaStatusMessage(FOTA_STATUS_ACCEPTED));
    Fota_Job_Runner runner = fotaJobRunner();
    Handoff_Lock* lock = &firmwareLock_;
    if (!runner) {
        logMessage(LOG_ERR, "No firmware job runner installed; firmware job not started.");
        // With no runner the lock is released here, since no job would ever release it.
        lock->unlock();
        return accepted;
    }
    // The job reports its progress to this object, and its statuses reach update().
    Observer_Iface* reporter = this;
    try {
        std::thread([runner, jobDocument, reporter, lock] {
            try {
                // The runner is handed the lock and releases it when the job ends.
                runner(kTwinFotaJobId, jobDocument, reporter, lock);
            } catch (const std::exception& error) {
                // The job could not release the lock itself; a lock held for
                // ever would refuse every later firmware job.
                logMessage(LOG_ERR, "Firmware job ended with an exception: %s", error.what());
                lock->unlock();
            } catch (...) {
                logMessage(LOG_ERR, "Firmware job ended with an exception.");
                lock->unlock();
            }
        }).detach();
    } catch (const std::system_error& error) {
        logMessage(LOG_ERR, "Failed to start the firmware job thread: %s", error.what());
        // The thread never started, so the lock is released here in its place.
        lock->unlock();
    }
    return accepted;
}

void Azure_Cloud::update(Observable_Iface* /*subject*/, Observer_Argument* argument)
{
    std::string fotaStatus;
    if (argument != nullptr) {
        bool failed = false;
        // failed is set when the argument holds no readable string, and any text then returned is
        // dropped.
        fotaStatus = argument->getString(failed);
        if (failed) {
            logMessage(LOG_ERR, "Failed to get string argument twin observable <%s>", argument->getError().c_str());
            fotaStatus.clear();
        }
    }
    if (fotaStatus.empty()) {
        return;
    }
    logMessage(LOG_INFO, "Parameter changes found, updating cloud.");
    std::lock_guard<std::mutex> lock(fotaStatusMutex_);
    // A final status goes through Final_Fota_Status, which resends it until the hub confirms it.
    // Any other status is sent once below.
    if (finalFotaStatus_.made(fotaStatus) == Final_Fota_Status::Kind::FINAL) {
        // Not due while the link is down: it goes once the link is back.
        if (finalFotaStatus_.due(Final_Fota_Status::Clock::now())) {
            sendFinalFotaStatus(false);
        }
        return;
    }
    // A status that is not final goes with the machine's state, and the cache takes the document.
    sendAndCacheReportedTwin(buildReportedTwin("", fotaStatus, deps_.webService));
}

void Azure_Cloud::resendUnconfirmedStatuses()
{
    // The desired status is resent first, then the final firmware status, each under its own lock.
    resendDesiredStatus();
    std::lock_guard<std::mutex> lock(fotaStatusMutex_);
    if (finalFotaStatus_.due(Final_Fota_Status::Clock::now())) {
        sendFinalFotaStatus(true);
    }
}

void Azure_Cloud::sendFinalFotaStatus(bool again)
{
    const auto now = Final_Fota_Status::Clock::now();
    {
        // Only the client's presence is checked under clientMutex_; the lock is released before
        // the web service is read to build the document.
        std::lock_guard<std::mutex> lock(clientMutex_);
        if (client_ == nullptr) {
            if (!again) {
                logMessage(LOG_INFO, "No hub client, firmware status waits for the next connection.");
            }
            // Marked as waiting for the link, so linkUp from onConnectionStatus makes it due
            // again.
            finalFotaStatus_.linkDown(); // the next connection brings it up again
            return;
        }
    }
    const std::string document = buildReportedTwin("", finalFotaStatus_.status(), deps_.webService);
    if (document.empty()) {
        if (!again) {
            logMessage(LOG_ERR, "Web service not answering, firmware status waits until it does.");
        }
        // The status stays due, and a later resendUnconfirmedStatuses tries again.
        finalFotaStatus_.notSent(now);
        return;
    }
    if (again) {
        logMessage(LOG_INFO, "Sending the firmware job's final status again.");
    }
    // The ticket is taken first: the answer may come at once on the client's thread.
    const Final_Fota_Status::Ticket ticket = finalFotaStatus_.sending(now);
    const Hub_Result sent = sendAndCacheReportedTwin(
        document, [this, ticket](int status) { onFinalFotaStatusAnswered(ticket, status); });
    if (sent != Hub_Result::OK) {
        finalFotaStatus_.notSent(now);
    }
}

void Azure_Cloud::onFinalFotaStatusAnswered(Final_Fota_Status::Ticket ticket, int status)
{
    std::lock_guard<std::mutex> lock(fotaStatusMutex_);
    // The ticket lets Final_Fota_Status tell this send's answer from the answers to other sends.
    switch (finalFotaStatus_.answered(ticket, status, Final_Fota_Status::Clock::now())) {
    case Final_Fota_Status::Answer::AGAIN_LATER:
        logMessage(LOG_WARNING, "Firmware status answered <%d>, sending it again later.", status);
        break;
    case Final_Fota_Status::Answer::AFTER_RECONNECTION:
        logMessage(LOG_INFO, "Firmware status not answered, sending it again once the link is back.");
        break;
    case Final_Fota_Status::Answer::REFUSED:
        logMessage(LOG_ERR, "Firmware status refused by the hub <%d>, not sent again.", status);
        break;
    case Final_Fota_Status::Answer::CONFIRMED:
    case Final_Fota_Status::Answer::IGNORED:
        break;
    }
}

void Azure_Cloud::noteLinkForFotaStatus(bool up)
{
    std::lock_guard<std::mutex> lock(fotaStatusMutex_);
    if (up) {
        // Called from onConnectionStatus for every status the current attempt does not ignore.
        finalFotaStatus_.linkUp();
    } else {
        finalFotaStatus_.linkDown();
    }
}

void Azure_Cloud::syncReportedTwin(Report_Document& twinDocument)
{
    const std::string cached = cachedCloudTwin();
    // The cache is empty before any twin is known, and after a send the hub refused or never
    // answered. In both cases the document is sent without comparing.
    if (cached.empty()) {
        logMessage(LOG_INFO, "Cloud doc cache empty, generating and updating cloud.");
    } else if (twinStateMatches(cached, deps_.webService)) {
        logMessage(LOG_INFO, "Twin matches, skipping update");
        return;
    } else {
        logMessage(LOG_INFO, "Twin doesn't match, updating cloud.");
    }
    twinDocument.generate();
    if (twinDocument.validate() != 0) {
        // A failed validation is only logged; the document is still sent.
        logMessage(LOG_ERR, "Device twin validation failed");
    }
    sendAndCacheReportedTwin(twinDocument.getData());
}

Hub_Result Azure_Cloud::sendAndCacheReportedTwin(const std::string& document,
                                                  Hub_Client_Iface::Reported_State_Callback answered)
{
    // Cached before the send, so that an answer that comes at once finds it.
    std::string previous;
    // The returned version names this replacement, and a later restore acts only if no other
    // replacement came in between. For example, send A gets version 5 and send B then gets 6; A's
    // refusal calls restore with 5, which does nothing, and B's document stays.
    const std::uint64_t version = replaceCachedCloudTwin(document, previous);
    const Hub_Result sent = sendReportedState(document, [this, version, answered](int status) {
        onReportedStateSent(status);
        // Statuses outside 200 to 299, including no answer, clear the cache when no newer
        // replacement came.
        if (!hubAccepted(status)) {
            // Refused by the hub or never answered: what the cloud holds is
            // not known, so the next sync sends without comparing.
            restoreCachedCloudTwin(version, std::string());
        }
        if (answered) {
            // The caller's own callback runs after the cache is settled.
            answered(status);
        }
    });
    if (sent != Hub_Result::OK) {
        // It never left (no client, or refused): the cloud holds what it held.
        restoreCachedCloudTwin(version, previous);
    }
    return sent;
}

void Azure_Cloud::onReportedStateSent(int status)
{
    logMessage(LOG_INFO, "Sent reported twin <%d>", status);
}

std::string Azure_Cloud::cachedCloudTwin() const
{
    std::lock_guard<std::mutex> lock(twinMutex_);
    // A copy is returned, so the caller reads it outside twinMutex_.
    return cachedCloudTwin_;
}

void Azure_Cloud::setCachedCloudTwin(std::string document)
{
    std::lock_guard<std::mutex> lock(twinMutex_);
    cachedCloudTwin_ = std::move(document);
    // The bump makes restores from earlier sends stale, so they cannot undo this twin.
    ++cacheVersion_;
}

std::uint64_t Azure_Cloud::replaceCachedCloudTwin(std::string document, std::string& previous)
{
    std::lock_guard<std::mutex> lock(twinMutex_);
    previous = std::exchange(cachedCloudTwin_, std::move(document));
    return ++cacheVersion_;
}

void Azure_Cloud::restoreCachedCloudTwin(std::uint64_t version, std::string document)
{
    std::lock_guard<std::mutex> lock(twinMutex_);
    // A restore for an older version is dropped, and a newer document stays in the cache.
    if (cacheVersion_ == version) {
        cachedCloudTwin_ = std::move(document);
        ++cacheVersion_;
    }
}
