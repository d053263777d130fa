#include "cloud/azure_cloud.h"

#include <syslog.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "cloud/azure_tpm_register.h"
#include "foundation/logger.h"
#include "hub/provisioning_client.h"

namespace {

// Client options, each only logged when refused.
struct Client_Option {
    const char* name;
    std::int64_t value;
    const char* failure;
};

constexpr Client_Option kClientOptions[] = {
    {kOptionSasTokenLifetime, 2592000, "Failed to set SAS token lifetime."},
    {kOptionSasTokenRefreshTime, 2592000, "Failed to set SAS token refresh time."},
    {kOptionKeepalive, 300, "Failed to set keepalive."},
    {kOptionMessageTimeout, 120000, "Failed to set message timeout."},
};

} // namespace

int Azure_Cloud::connect(int endpoint)
{
    if (primary_.loaded || secondary_.loaded) {
        if (endpoint == 0 && !primary_.loaded) {
            logMessage(LOG_INFO, "Requested primary endpoint, but primary endpoint was not loaded from config.");
            return -2;
        }
        if (endpoint != 0 && !secondary_.loaded) {
            logMessage(LOG_INFO, "Requested secondary endpoint, but secondary endpoint was not loaded from config.");
            return -2;
        }
    } else {
        logMessage(LOG_INFO, "Neither endpoint loaded from config, using fallback credentials.");
    }
    const Endpoint_Set& set = endpoint == 0 ? primary_ : secondary_;

    Azure_TPM_Register registrar(deps_.provisioning, *deps_.sleeper, deps_.provisioningEndpoint);
    if (registrar.registerDevice(set.idScope) != 0) {
        logMessage(LOG_ERR, "Failed to register %s ID Scope before connect",
                   endpoint == 0 ? "primary" : "secondary");
        return -1;
    }

    {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        currentEndpoint_ = set.endpoint;
        currentStage_ = set.stage;
    }
    {
        // The full twin fetched on connecting decides afresh what is to apply.
        std::lock_guard<std::mutex> lock(desiredMutex_);
        desiredOrder_.connected(set.endpoint);
    }
    if (deps_.provisioning != nullptr) {
        deps_.provisioning->securityInit(Secure_Device_Type::TPM);
    }

    std::unique_ptr<Hub_Client_Iface> created;
    if (deps_.hubs != nullptr) {
        created = deps_.hubs->createFromDeviceAuth(set.endpoint, deviceId_, Hub_Transport::MQTT);
    }
    if (created == nullptr) {
        logMessage(LOG_ERR, "Failed to create Azure cloud handle.");
        return -1;
    }

    const std::uint64_t attempt = beginAttempt();
    if (!installClient(std::move(created), attempt)) {
        return -1;
    }
    // A client exists at once, but the device counts as connected only once
    // the hub accepted it: a hub that never does must fail the attempt, so
    // that the caller's schedule moves on to the other endpoint.
    Endpoint_Connected::Decision closing = Endpoint_Connected::Decision::NOTHING;
    if (!awaitAcceptance(attempt, closing)) {
        logMessage(LOG_ERR, "The hub <%s> did not accept the device within %.1f s.", set.endpoint.c_str(),
                   std::chrono::duration<double>(deps_.hubAcceptWait).count());
        takeClient().reset();
        if (closing == Endpoint_Connected::Decision::WRITE) {
            writeLinkState();
        }
        return -1;
    }

    // The acceptance's bookkeeping (the twin's and the firmware status's
    // link, the connected parameters) goes on on the client's thread: the
    // web service may be slow, and the hub's word alone decides the connect.
    {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        endpointIndex_ = endpoint;
    }
    startWorker();
    return 0;
}

bool Azure_Cloud::installClient(std::unique_ptr<Hub_Client_Iface> created, std::uint64_t attempt)
{
    // The client replaced goes first, with what it answers as it closes (a
    // report lost with it): the new client's link-up must come after that.
    // Destroyed outside the lock: destruction waits for running callbacks.
    takeClient().reset();
    // The client is in place before its callbacks are registered, so a message
    // that arrives at once can be acknowledged; callbacks that need the client
    // wait until the set-up is done.
    std::unique_ptr<Hub_Client_Iface> failed;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        client_ = std::move(created);
        if (!setUpClient(*client_, attempt)) {
            failed = std::move(client_);
        }
    }
    if (failed != nullptr) {
        const Endpoint_Connected::Decision closing = closeAttempt();
        failed.reset();
        if (closing == Endpoint_Connected::Decision::WRITE) {
            writeLinkState();
        }
        return false;
    }
    return true;
}

std::uint64_t Azure_Cloud::beginAttempt()
{
    std::lock_guard<std::mutex> lock(acceptanceMutex_);
    return acceptance_.begin();
}

Endpoint_Connected::Decision Azure_Cloud::closeAttempt()
{
    std::lock_guard<std::mutex> lock(acceptanceMutex_);
    acceptance_.close();
    return endpointConnected_.attemptOver();
}

bool Azure_Cloud::awaitAcceptance(std::uint64_t attempt, Endpoint_Connected::Decision& closing)
{
    std::unique_lock<std::mutex> lock(acceptanceMutex_);
    if (acceptanceChanged_.wait_for(lock, deps_.hubAcceptWait, [&] { return acceptance_.accepted(attempt); })) {
        return true;
    }
    // Closed under the same lock: an acceptance that comes now is ignored.
    acceptance_.close();
    closing = endpointConnected_.attemptOver();
    return false;
}

void Azure_Cloud::writeLinkState()
{
    std::lock_guard<std::mutex> turn(connectedWriteMutex_);
    std::string endpoint;
    {
        std::lock_guard<std::mutex> lock(acceptanceMutex_);
        endpoint = endpointConnected_.writeBegins();
    }
    writeConnectedParams(endpoint);
}

bool Azure_Cloud::setUpClient(Hub_Client_Iface& client, std::uint64_t attempt)
{
    for (const Client_Option& option : kClientOptions) {
        if (client.setOption(option.name, option.value) != Hub_Result::OK) {
            logMessage(LOG_ERR, "%s", option.failure);
        }
    }
    if (client.setRetryPolicy(Hub_Retry_Policy::RANDOM, 0) != Hub_Result::OK) {
        logMessage(LOG_ERR, "Failed to set retry policy.");
    }

    if (client.setConnectionStatusCallback([this, attempt](Hub_Connection_Status status, Hub_Connection_Reason reason) {
            onConnectionStatus(attempt, status, reason);
        }) != Hub_Result::OK) {
        logMessage(LOG_ERR, "Failed to set connection status callback.");
        return false;
    }
    if (client.setMethodCallback([this](const std::string& name, const std::string& payload,
                                        std::string& response) {
            return onDeviceMethod(name, payload, response);
        }) != Hub_Result::OK) {
        logMessage(LOG_ERR, "Failed to register Device method callback.");
        return false;
    }
    if (client.setMessageCallback([this](const Hub_Message& message) { return onCloudMessage(message); }) !=
        Hub_Result::OK) {
        logMessage(LOG_ERR, "Failed to register Message callback.");
        return false;
    }
    return registerTwinCallbacks(client);
}

int Azure_Cloud::disconnect()
{
    {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        endpointIndex_ = -1;
    }
    ++workerGeneration_;
    Endpoint_Connected::Decision parameters = Endpoint_Connected::Decision::NOTHING;
    {
        std::lock_guard<std::mutex> lock(acceptanceMutex_);
        acceptance_.close();
        parameters = endpointConnected_.linkDown();
    }
    takeClient().reset();
    if (parameters == Endpoint_Connected::Decision::WRITE) {
        writeLinkState();
    }
    return 0;
}

std::unique_ptr<Hub_Client_Iface> Azure_Cloud::takeClient()
{
    std::lock_guard<std::mutex> lock(clientMutex_);
    return std::move(client_);
}

std::optional<Hub_Result> Azure_Cloud::clientSendEvent(const Hub_Message& message,
                                                       Hub_Client_Iface::Confirmation_Callback callback)
{
    std::lock_guard<std::mutex> lock(clientMutex_);
    if (client_ == nullptr) {
        return std::nullopt;
    }
    return client_->sendEventAsync(message, std::move(callback));
}

Hub_Result Azure_Cloud::sendReportedState(const std::string& document,
                                          Hub_Client_Iface::Reported_State_Callback callback)
{
    std::lock_guard<std::mutex> lock(clientMutex_);
    if (client_ == nullptr) {
        return Hub_Result::ERROR;
    }
    return client_->sendReportedState(document, std::move(callback));
}

void Azure_Cloud::startWorker()
{
    const std::uint64_t generation = ++workerGeneration_;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        ++liveWorkers_;
    }
    try {
        std::thread([this, generation] {
            commandWorker(generation);
            // The last touch of this object by the thread.
            std::lock_guard<std::mutex> lock(workersMutex_);
            --liveWorkers_;
            workersDone_.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        logMessage(LOG_ERR, "Failed to start the command worker: %s", error.what());
        std::lock_guard<std::mutex> lock(workersMutex_);
        --liveWorkers_;
    }
}

void Azure_Cloud::onConnectionStatus(std::uint64_t attempt, Hub_Connection_Status status,
                                     Hub_Connection_Reason reason)
{
    const char* statusName = connectionStatusName(static_cast<int>(status));
    const char* reasonName = connectionReasonName(static_cast<int>(reason));
    const bool authenticated = status == Hub_Connection_Status::AUTHENTICATED;
    std::string endpoint;
    {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        endpoint = currentEndpoint_;
    }
    Endpoint_Connected::Decision parameters = Endpoint_Connected::Decision::NOTHING;
    {
        // First, with no I/O: a connect waiting for the hub goes on at once,
        // whatever the web service makes of what follows.
        std::lock_guard<std::mutex> lock(acceptanceMutex_);
        if (acceptance_.status(attempt, authenticated) == Hub_Acceptance::Decision::IGNORE) {
            logMessage(LOG_DEBUG, "Status <%s> of a closed hub client ignored", statusName);
            return;
        }
        parameters = authenticated ? endpointConnected_.linkUp(endpoint) : endpointConnected_.linkDown();
    }
    acceptanceChanged_.notify_all();

    logTrace("result %s\r\n", statusName);
    logTrace("reason %s\r\n", reasonName);
    if (authenticated) {
        logMessage(LOG_INFO, "The device client is connected to iothub. Result <%s> Reason <%s>", statusName,
                   reasonName);
    } else {
        logMessage(LOG_INFO, "The device client has been disconnected.  Result <%s> Reason <%s>", statusName,
                   reasonName);
    }
    // The link's state in memory; both locks may be held over web-service reads.
    {
        std::lock_guard<std::mutex> lock(desiredMutex_);
        if (authenticated) {
            // The client asks for the full twin on every return of the link.
            desiredOrder_.linkReturned();
        } else {
            desiredOrder_.linkDropped();
        }
    }
    // A firmware status that waited for the link goes on it.
    noteLinkForFotaStatus(authenticated);
    if (parameters == Endpoint_Connected::Decision::WRITE) {
        writeLinkState();
    }
}

int Azure_Cloud::onDeviceMethod(const std::string& methodName, const std::string& payload,
                                std::string& response)
{
    logTrace("callback from: <%s> with payload:\n%s\n", methodName.c_str(), payload.c_str());
    if (methodName == "test") {
        response = "{ \"Response\": \"did test\" }";
        return 200;
    }
    response = "{ }";
    return -1;
}
