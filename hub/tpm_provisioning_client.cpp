/*
 * Registers the device with the provisioning service over HTTPS and proves its identity with the
 * TPM. registerDevice starts one worker thread that runs registration: a PUT carrying the
 * endorsement and storage root keys, answered by a 401 challenge with a sealed key that
 * answerChallenge imports and uses to sign a token; then the PUT again with that token, and GET
 * polls of the operation until the service reports assigned. interpret turns each answer into
 * SUCCESS (send another request), OK (done) or an error, updating Exchange_State. The destructor
 * cancels the exchange and joins the thread, and run and reportStatus check for cancellation
 * before calling back.
 */
#include "hub/tpm_provisioning_client.h"

#include <syslog.h>

#include <ctime>
#include <system_error>

#include "foundation/base64.h"
#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "hub/hub_topics.h"
#include "hub/tpm_token_provider.h"

namespace {

// Requests of one registration at most, retries and polls included, so that a
// service that keeps the device waiting cannot hold it for ever.
constexpr int kMaxRequests = 100;
// Validity of the token that signs the registration's requests.
constexpr std::int64_t kRegistrationTokenLifetime = 3600;

// Returns null unless document is an object holding key as a string, so a missing field and a
// wrong type fail the same check; the pointer points into document and lives only as long as it
// does.
const std::string* stringAt(const nlohmann::json& document, const char* key)
{
    if (!document.is_object()) return nullptr;
    const auto found = document.find(key);
    return found != document.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                          : nullptr;
}

} // namespace

Tpm_Provisioning_Client::Tpm_Provisioning_Client(Tpm_Keys& keys,
                                                 const Provisioning_Settings& settings,
                                                 std::string globalEndpoint, std::string idScope)
    : keys_(keys),
      settings_(settings),
      globalEndpoint_(std::move(globalEndpoint)),
      idScope_(std::move(idScope)),
      exchange_(settings)
{
}

Tpm_Provisioning_Client::~Tpm_Provisioning_Client()
{
    // Cancelling first lets run and reportStatus see exchange_.cancelled() and skip their
    // callbacks; joining then waits for the thread to finish.
    exchange_.cancel();
    if (thread_.joinable()) thread_.join();
}

Prov_Result Tpm_Provisioning_Client::registerDevice(Registered_Callback registered,
                                                    Status_Callback status)
{
    if (!registered) return Prov_Result::INVALID_ARG;
    // A client registers only once: thread_ is joined only in the destructor, so any second call
    // finds it joinable and is refused, even after the first thread has ended.
    if (thread_.joinable()) return Prov_Result::INVALID_STATE;
    // Set before the thread starts, because the thread reads status_ through reportStatus.
    status_ = std::move(status);
    try {
        // std::thread's constructor throws std::system_error when no thread can be created.
        thread_ = std::thread([this, registered = std::move(registered)] { run(registered); });
    } catch (const std::system_error& error) {
        logMessage(LOG_ERR, "Provisioning: cannot start the registration: %s", error.what());
        return Prov_Result::ERROR;
    }
    return Prov_Result::OK;
}

void Tpm_Provisioning_Client::run(Registered_Callback registered)
{
    Exchange_State state;
    // Stays ERROR when registration throws.
    Prov_Result result = Prov_Result::ERROR;
    try {
        result = registration(state);
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "Provisioning: registration failed: %s", error.what());
    }
    // The token is dropped when the registration ends, whatever its result.
    token_.clear();
    if (exchange_.cancelled()) return; // the client is going away: no more callbacks
    if (result == Prov_Result::OK) {
        // ASSIGNED is reported before the registered callback receives the hub and device id.
        reportStatus(Prov_Reg_Status::ASSIGNED);
        registered(result, state.hubUri, state.deviceId);
    } else {
        registered(result, std::string(), std::string());
    }
}

Prov_Result Tpm_Provisioning_Client::registration(Exchange_State& state)
{
    std::string endorsementKey;
    std::string storageRootKey;
    if (!keys_.endorsementKey(endorsementKey) || !keys_.storageRootKey(storageRootKey) ||
        !keys_.registrationId(registrationId_)) {
        return Prov_Result::KEY_ERROR;
    }
    body_ = nlohmann::json{{"registrationId", registrationId_},
                           {"tpm",
                            {{"endorsementKey", base64Encode(endorsementKey)},
                             {"storageRootKey", base64Encode(storageRootKey)}}}}
                .dump();
    const std::string base = "https://" + globalEndpoint_ + ":" + std::to_string(settings_.port) +
                             "/" + urlEncode(idScope_) + "/registrations/" + registrationId_;
    const std::string query = "?api-version=" + urlEncode(settings_.apiVersion);

    // Each pass sends one request; any result other than SUCCESS ends the loop early, so at most
    // kMaxRequests requests are sent.
    for (int request = 0; request < kMaxRequests; ++request) {
        std::vector<std::string> headers{"Accept: application/json",
                                         "Content-Type: application/json; charset=utf-8"};
        // The first PUT goes without Authorization; token_ holds a token only after the challenge
        // has been answered.
        if (!token_.empty()) headers.push_back("Authorization: " + token_);
        Https_Response response;
        const auto outcome =
            state.polling
                ? exchange_.request("GET", base + "/operations/" + urlEncode(state.operationId) + query,
                                    headers, "", response)
                : exchange_.request("PUT", base + "/register" + query, headers, body_, response,
                                    [this] {
                                        reportStatus(Prov_Reg_Status::CONNECTED);
                                        reportStatus(Prov_Reg_Status::REGISTERING);
                                    });
        if (outcome == Https_Exchange::Outcome::CANCELLED) return Prov_Result::ERROR;
        if (outcome == Https_Exchange::Outcome::FAILED) return Prov_Result::TRANSPORT;

        // Read before interpret, which fills token_ when it answers the challenge.
        const bool challenged = token_.empty();
        const Prov_Result result = interpret(response, state);
        if (result != Prov_Result::SUCCESS) return result;
        if (challenged && !token_.empty()) continue; // answer the challenge at once
        if (!waitBeforeNext(response)) return Prov_Result::ERROR;
    }
    logMessage(LOG_ERR, "Provisioning: no assignment after %d requests", kMaxRequests);
    return Prov_Result::TIMEOUT;
}

Prov_Result Tpm_Provisioning_Client::interpret(const Https_Response& response,
                                               Exchange_State& state)
{
    // Only a 401 to a PUT sent without a token is treated as a challenge; a 401 after a token was
    // sent, or to a poll, means refusal.
    if (response.status == 401 && token_.empty() && !state.polling) {
        return answerChallenge(response);
    }
    if (response.status == 401 || response.status == 403) {
        logMessage(LOG_ERR, "Provisioning: the service refused the device (%ld)", response.status);
        return Prov_Result::UNAUTHORIZED;
    }
    // 429 and server errors count as busy, and waitBeforeNext honours their Retry-After.
    if (response.status == 429 || response.status >= 500) {
        return Prov_Result::SUCCESS; // busy: try again later
    }
    if (response.status != 200 && response.status != 202) {
        logMessage(LOG_ERR, "Provisioning: unexpected answer %ld to the %s", response.status,
                   state.polling ? "operation poll" : "registration");
        return Prov_Result::ERROR;
    }
    nlohmann::json document;
    if (!parseJsonLogged(response.body, document, "Provisioning: unreadable answer.")) {
        return Prov_Result::PARSING;
    }
    const std::string* status = stringAt(document, "status");
    if (status == nullptr) {
        logMessage(LOG_ERR, "Provisioning: answer without a status");
        return Prov_Result::PARSING;
    }
    if (*status == "assigned") {
        return acceptAssignment(document, state);
    }
    if (*status == "assigning") {
        // A missing operationId keeps the id from an earlier answer, so polls go on even when the
        // service does not repeat it.
        if (const std::string* operationId = stringAt(document, "operationId")) {
            state.operationId = *operationId;
        }
        if (state.operationId.empty()) {
            logMessage(LOG_ERR, "Provisioning: assigning without an operation id");
            return Prov_Result::PARSING;
        }
        state.polling = true;
        // ASSIGNING is reported once, however many polls answer assigning.
        if (!state.assigningReported) {
            state.assigningReported = true;
            reportStatus(Prov_Reg_Status::ASSIGNING);
        }
        return Prov_Result::SUCCESS;
    }
    if (*status == "registering") {
        state.polling = false; // the service asks for the registration again
        return Prov_Result::SUCCESS;
    }
    logMessage(LOG_ERR, "Provisioning: registration ended with status <%s>", status->c_str());
    return *status == "disabled" ? Prov_Result::DISABLED : Prov_Result::ERROR;
}

Prov_Result Tpm_Provisioning_Client::answerChallenge(const Https_Response& response)
{
    nlohmann::json document;
    if (!parseJsonLogged(response.body, document, "Provisioning: unreadable challenge.")) {
        return Prov_Result::PARSING;
    }
    const std::string* sealed = stringAt(document, "authenticationKey");
    std::string blob;
    // A 401 whose body holds no decodable key is a plain refusal.
    if (sealed == nullptr || !base64Decode(*sealed, blob)) {
        logMessage(LOG_ERR, "Provisioning: the service refused the device without a challenge");
        return Prov_Result::UNAUTHORIZED;
    }
    if (!keys_.importIdentityKey(blob)) {
        return Prov_Result::DEV_AUTH_ERROR;
    }
    // Valid for kRegistrationTokenLifetime seconds from now: a current time of 1000 gives an
    // expiry of 4600.
    const std::int64_t expiry = static_cast<std::int64_t>(std::time(nullptr)) +
                                kRegistrationTokenLifetime;
    // The signed resource is the scope and registration path, without the host and port that base
    // carries.
    if (!tpmSasToken(keys_, idScope_ + "/registrations/" + registrationId_, expiry,
                     "registration", token_)) {
        return Prov_Result::DEV_AUTH_ERROR;
    }
    return Prov_Result::SUCCESS;
}

Prov_Result Tpm_Provisioning_Client::acceptAssignment(const nlohmann::json& document,
                                                      Exchange_State& state)
{
    const auto found = document.find("registrationState");
    if (found == document.end() || !found->is_object()) {
        logMessage(LOG_ERR, "Provisioning: assigned without a registration state");
        return Prov_Result::PARSING;
    }
    const nlohmann::json& registration = *found;
    const std::string* hub = stringAt(registration, "assignedHub");
    const std::string* deviceId = stringAt(registration, "deviceId");
    if (hub == nullptr || hub->empty()) {
        logMessage(LOG_ERR, "Provisioning: assigned without a hub");
        return Prov_Result::HUB_NOT_SPECIFIED;
    }
    if (deviceId == nullptr || deviceId->empty()) {
        logMessage(LOG_ERR, "Provisioning: assigned without a device id");
        return Prov_Result::PARSING;
    }
    // The key of the assignment replaces the registration's key; without one
    // the registration's key stays the device's key.
    const auto tpm = registration.find("tpm");
    // A missing tpm member, or one without a string key, leaves the imported identity key
    // unchanged.
    const std::string* sealed = tpm != registration.end() ? stringAt(*tpm, "authenticationKey")
                                                          : nullptr;
    if (sealed != nullptr) {
        std::string blob;
        if (!base64Decode(*sealed, blob) || !keys_.importIdentityKey(blob)) {
            logMessage(LOG_ERR, "Provisioning: the key of the assignment cannot be imported");
            return Prov_Result::DEV_AUTH_ERROR;
        }
    }
    state.hubUri = *hub;
    state.deviceId = *deviceId;
    return Prov_Result::OK;
}

bool Tpm_Provisioning_Client::waitBeforeNext(const Https_Response& response)
{
    // A Retry-After of 3 gives 3000 ms; a negative value means the service sent none, so pollWait
    // applies (2000 ms by default).
    const auto wait = response.retryAfterSeconds >= 0
                          ? std::chrono::milliseconds(response.retryAfterSeconds * 1000)
                          : settings_.pollWait;
    return exchange_.waitFor(wait);
}

void Tpm_Provisioning_Client::reportStatus(Prov_Reg_Status status)
{
    // Each PUT reports CONNECTED then REGISTERING. The first PUT reports both; on later PUTs
    // REGISTERING has already been reported, so both are suppressed and the one after the
    // challenge reports nothing new.
    if (status == Prov_Reg_Status::REGISTERING) {
        if (registeringReported_) return;
        registeringReported_ = true;
    }
    if (status == Prov_Reg_Status::CONNECTED && registeringReported_) return;
    if (status_ && !exchange_.cancelled()) status_(status);
}
