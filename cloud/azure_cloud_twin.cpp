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
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool hasObject(const json& document, const char* name)
{
    const auto member = document.find(name);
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
    return fota != desired.end() && fota->is_object() ? compact(*fota) : std::string();
}

std::string badStateDocument(int state)
{
    return "{\"status\": {\"response\": \"Bad twin state. <" + std::to_string(state) + ">\"}}";
}

} // namespace

bool Azure_Cloud::registerTwinCallbacks(Hub_Client_Iface& client)
{
    const Hub_Result twin = client.setTwinCallback(
        [this](Hub_Twin_Update_State state, const std::string& payload) { onTwinUpdate(state, payload); });
    if (twin != Hub_Result::OK) {
        logMessage(LOG_ERR, "Failed to register twin update callback.");
        return false;
    }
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
    std::lock_guard<std::mutex> lock(desiredMutex_);
    std::optional<int> applied;
    bool reportedAlready = false;
    const std::string desiredStatus = desiredStatusOfUpdate(state, payload, applied, reportedAlready);
    // A document this device has applied and reported already needs no word:
    // a status now would replace the reported one that carries its version.
    if (reportedAlready) {
        return;
    }
    // Whatever happened, the cloud learns it with the machine's state.
    reportDesiredStatus(desiredStatus, applied, state == Hub_Twin_Update_State::COMPLETE);
}

std::string Azure_Cloud::desiredStatusOfUpdate(Hub_Twin_Update_State state, const std::string& payload,
                                               std::optional<int>& applied, bool& reportedAlready)
{
    if (payload.empty()) {
        logMessage(LOG_ERR, "Failed to get Twin data");
        return buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_EMPTY_PAYLOAD, "Empty payload.");
    }
    json document;
    json desired; // null: no desired object
    std::string desiredText;
    int reportedVersion = -1;
    if (state == Hub_Twin_Update_State::COMPLETE) {
        if (!parseJsonLogged(payload, document, "Failed to parse twin document.") || !document.is_object() ||
            !hasObject(document, "reported")) {
            logMessage(LOG_ERR, "Invalid twin json object");
            return buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INVALID, "");
        }
        setCachedCloudTwin(compact(document["reported"]));
        reportedVersion = reportedDesiredVersion(document["reported"]);
        if (!hasObject(document, "desired")) {
            return std::string();
        }
        desired = std::move(document["desired"]);
        desiredText = compact(desired);
    } else if (state == Hub_Twin_Update_State::PARTIAL) {
        if (parseJsonLogged(payload, document, "Failed to parse twin document.") && document.is_object()) {
            desired = std::move(document);
        }
        desiredText = payload;
    } else {
        logMessage(LOG_ERR, "Bad Twin state <%d>", static_cast<int>(state));
        return badStateDocument(static_cast<int>(state));
    }

    int version = 0;
    if (!desired.is_object() || !readVersion(desired, "$version", version)) {
        logMessage(LOG_ERR, "Desired document with no version.");
        return buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_NO_VERSION, "");
    }
    if (!desiredIsNewer(version, reportedVersion, state == Hub_Twin_Update_State::COMPLETE)) {
        logMessage(LOG_INFO, "Desired document inferior version");
        // Not behind the twin's own reported version: behind what was applied here.
        reportedAlready = version > reportedVersion;
        return buildTwinStatus(TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_INFERIOR_VERSION, "");
    }
    return processDesired(desiredText, version, fotaJobDocument(desired), state == Hub_Twin_Update_State::PARTIAL,
                          applied);
}

void Azure_Cloud::onTwinGet(Hub_Twin_Update_State state, const std::string& payload)
{
    const int number = static_cast<int>(state);
    logMessage(LOG_DEBUG, "Device Twin GET received (state=%s (%d), size=%zu): %s\r\n", twinUpdateStateName(number),
               number, payload.size(), payload.c_str());
    desiredTwinAsked_ = false;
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
    if (!hasObject(document, "desired")) {
        setCachedCloudTwin(compact(reported));
        return;
    }
    const json& desired = document["desired"];
    int version = 0;
    if (!readVersion(desired, "$version", version)) {
        logMessage(LOG_ERR, "Desired document with no version. Aborting.");
        return;
    }
    std::lock_guard<std::mutex> lock(desiredMutex_);
    setCachedCloudTwin(compact(reported));
    if (!desiredIsNewer(version, reportedDesiredVersion(reported), true)) {
        logMessage(LOG_INFO, "Desired document inferior version");
        return;
    }
    std::optional<int> applied;
    const std::string desiredStatus =
        processDesired(compact(desired), version, fotaJobDocument(desired), false, applied);
    if (applied) {
        reportDesiredStatus(desiredStatus, applied, true);
    }
}

bool Azure_Cloud::desiredIsNewer(int version, int reportedVersion, bool fullTwin)
{
    int known = reportedVersion;
    if (appliedDesired_.version > known) {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        // Another hub holds another twin, with versions of its own.
        if (appliedDesired_.hub == currentEndpoint_) {
            known = appliedDesired_.version;
        }
    }
    if (version > known) {
        return true;
    }
    if (fullTwin && version >= waitingDesiredVersion_) {
        // The whole desired state up to the waiting document is applied already.
        waitingDesiredVersion_ = -1;
    }
    return false;
}

std::string Azure_Cloud::processDesired(const std::string& desiredText, int version, const std::string& fotaJob,
                                        bool patch, std::optional<int>& applied)
{
    if (!desiredCanBeApplied(version, patch)) {
        return std::string();
    }
    // The job, if any, runs while the settings are written.
    const std::string answer = fotaJob.empty() ? std::string() : startFotaJob(fotaJob);
    applied = version;
    return applyDesiredTwin(desiredText, version, answer, deps_.webService);
}

bool Azure_Cloud::desiredCanBeApplied(int version, bool patch)
{
    // A patch holds only what changed: applied on its own, its version would
    // hide the waiting document from the full twin that carries both.
    if (patch && waitingDesiredVersion_ >= 0) {
        logMessage(LOG_INFO, "Desired patch left to the full twin, an earlier desired document waits.");
        waitForWebService(version);
        retryWaitingDesired();
        return false;
    }
    if (!machineTwinStateReadable(deps_.webService)) {
        logMessage(LOG_ERR, "Web service not answering, desired document waits until it does.");
        waitForWebService(version);
        return false;
    }
    return true;
}

void Azure_Cloud::waitForWebService(int version)
{
    if (version > waitingDesiredVersion_) {
        waitingDesiredVersion_ = version;
    }
}

void Azure_Cloud::reportDesiredStatus(const std::string& desiredStatus, std::optional<int> applied, bool fullTwin)
{
    const std::string document = buildReportedTwin(desiredStatus, "", deps_.webService);
    const Hub_Result sent = sendReportedTwin(document);
    if (!applied) {
        return;
    }
    if (document.empty()) {
        // The web service stopped answering while the document was applied.
        logMessage(LOG_ERR, "Web service not answering, desired document waits until it does.");
        waitForWebService(*applied);
        return;
    }
    if (sent != Hub_Result::OK) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        appliedDesired_.hub = currentEndpoint_;
    }
    appliedDesired_.version = *applied;
    if (fullTwin && *applied >= waitingDesiredVersion_) {
        waitingDesiredVersion_ = -1;
    }
}

void Azure_Cloud::retryWaitingDesired()
{
    if (waitingDesiredVersion_ < 0 || desiredTwinAsked_ || !machineTwinStateReadable(deps_.webService)) {
        return;
    }
    std::lock_guard<std::mutex> lock(clientMutex_);
    // Without a client, the next connection fetches the full twin anyway.
    if (client_ == nullptr) {
        return;
    }
    // Marked before asking: the answer may come on the client's thread at once.
    desiredTwinAsked_ = true;
    if (client_->getTwinAsync([this](Hub_Twin_Update_State state, const std::string& payload) {
            onTwinGet(state, payload);
        }) != Hub_Result::OK) {
        desiredTwinAsked_ = false;
        return;
    }
    logMessage(LOG_INFO, "Web service answers again, asking for the desired state.");
}

std::string Azure_Cloud::startFotaJob(const std::string& jobDocument)
{
    if (!firmwareLock_.tryLock()) {
        return fotaAnswer(FOTA_STATUS_REJECTED, fotaStatusMessage(FOTA_STATUS_REJECTED) + ". Fota already locked.");
    }
    const std::string accepted = fotaAnswer(FOTA_STATUS_ACCEPTED, fotaStatusMessage(FOTA_STATUS_ACCEPTED));
    Fota_Job_Runner runner = fotaJobRunner();
    Handoff_Lock* lock = &firmwareLock_;
    if (!runner) {
        logMessage(LOG_ERR, "No firmware job runner installed; firmware job not started.");
        lock->unlock();
        return accepted;
    }
    Observer_Iface* reporter = this;
    try {
        std::thread([runner, jobDocument, reporter, lock] {
            try {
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
        lock->unlock();
    }
    return accepted;
}

void Azure_Cloud::update(Observable_Iface* /*subject*/, Observer_Argument* argument)
{
    std::string fotaStatus;
    if (argument != nullptr) {
        bool failed = false;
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
    sendAndCacheReportedTwin(buildReportedTwin("", fotaStatus, deps_.webService));
}

void Azure_Cloud::syncReportedTwin(Report_Document& twinDocument)
{
    const std::string cached = cachedCloudTwin();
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
        logMessage(LOG_ERR, "Device twin validation failed");
    }
    sendAndCacheReportedTwin(twinDocument.getData());
}

Hub_Result Azure_Cloud::sendReportedTwin(const std::string& document)
{
    return sendReportedState(document, [this](int status) { onReportedStateSent(status); });
}

void Azure_Cloud::sendAndCacheReportedTwin(const std::string& document)
{
    // Cached before the send, so that an answer that comes at once finds it.
    std::string previous;
    const std::uint64_t version = replaceCachedCloudTwin(document, previous);
    const Hub_Result sent = sendReportedState(document, [this, version](int status) {
        onReportedStateSent(status);
        if (status < 200 || status > 299) {
            // Refused by the hub or never answered: what the cloud holds is
            // not known, so the next sync sends without comparing.
            restoreCachedCloudTwin(version, std::string());
        }
    });
    if (sent != Hub_Result::OK) {
        // It never left (no client, or refused): the cloud holds what it held.
        restoreCachedCloudTwin(version, previous);
    }
}

void Azure_Cloud::onReportedStateSent(int status)
{
    logMessage(LOG_INFO, "Sent reported twin <%d>", status);
}

std::string Azure_Cloud::cachedCloudTwin() const
{
    std::lock_guard<std::mutex> lock(twinMutex_);
    return cachedCloudTwin_;
}

void Azure_Cloud::setCachedCloudTwin(std::string document)
{
    std::lock_guard<std::mutex> lock(twinMutex_);
    cachedCloudTwin_ = std::move(document);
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
    if (cacheVersion_ == version) {
        cachedCloudTwin_ = std::move(document);
        ++cacheVersion_;
    }
}
