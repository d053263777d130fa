/*
 * Sets up the cloud object's endpoint configuration at construction and publishes it as
 * web-service parameters. The constructor reads the primary and secondary endpoint sets from the
 * JSON configuration file. It falls back to the platform's built-in endpoints only when neither
 * set is complete. It then resolves the device id and writes whether each set is valid. The
 * destructor retires the command worker's generation, destroys the hub client outside its lock and
 * waits until every worker thread has finished. The command table and the firmware-job runner
 * share tableMutex_, so lookups never see a half-replaced table.
 */
#include "cloud/azure_cloud.h"

#include <syslog.h>

#include <utility>

#include "cloud/azure_tpm_register.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/logger.h"
#include "foundation/read_json_file.h"
#include "foundation/ws_parameters.h"

namespace {

// Web-service parameter paths. The two valid flags are written once at construction as "true" or
// "false"; the connected pair is written on each writeConnectedParams.
constexpr const char* kPrimaryValidPath = "/parameters/Telemetry/PrimaryEndpointValid";
constexpr const char* kSecondaryValidPath = "/parameters/Telemetry/SecondaryEndpointValid";
constexpr const char* kEndpointConnectedPath = "/parameters/Telemetry/EndpointConnected";
constexpr const char* kStageConnectedPath = "/parameters/Telemetry/StageConnected";

// A configuration value that reads as "null" or empty counts as absent.
bool present(const std::string& value)
{
    return !value.empty() && value != "null";
}

} // namespace

Azure_Cloud::Azure_Cloud(Application_State_Iface* state, Cloud_Dependencies deps)
    : state_(state),
      deps_(std::move(deps)),
      desiredOrder_(Status_Resend(deps_.statusResendFirst, deps_.statusResendMaximum, deps_.statusNoAnswerBound)),
      // A document that could not be built or sent is tried again after the first wait.
      finalFotaStatus_(deps_.statusResendFirst, deps_.statusResendMaximum, deps_.statusNoAnswerBound,
                       deps_.statusResendFirst)
{
    // Order matters: writeEndpointValidParams reports primary_.loaded and secondary_.loaded, which
    // loadEndpointConfig sets.
    loadEndpointConfig();
    writeEndpointValidParams();
}

Azure_Cloud::~Azure_Cloud()
{
    // Moving the generation on makes every running worker see workerStopped at its next check, so
    // its loop ends.
    ++workerGeneration_;
    // takeClient moves the client out under clientMutex_. The temporary is destroyed here, outside
    // that lock, because destruction waits for callbacks that may want the lock.
    takeClient().reset();
    std::unique_lock<std::mutex> lock(workersMutex_);
    // Blocks until liveWorkers_ reaches zero, so no worker thread still touches members when they
    // are destroyed.
    workersDone_.wait(lock, [this] { return liveWorkers_ == 0; });
}

bool Azure_Cloud::endpointsLoaded()
{
    // True only when both sets were read complete; while the built-in fallbacks are in use this is
    // false.
    return primary_.loaded && secondary_.loaded;
}

std::string Azure_Cloud::deviceId() const
{
    return deviceId_;
}

int Azure_Cloud::endpointIndex() const
{
    std::lock_guard<std::mutex> lock(endpointMutex_);
    return endpointIndex_;
}

void Azure_Cloud::loadEndpointConfig()
{
    primary_ = readEndpointSet("primary");
    secondary_ = readEndpointSet("secondary");
    // The fallbacks replace both sets only when neither loaded. If just one loaded, the other
    // keeps whatever partial strings were read, and its loaded flag stays false.
    if (!primary_.loaded && !secondary_.loaded) {
        primary_.endpoint = platform::kFallbackPrimaryEndpoint;
        primary_.idScope = platform::kFallbackPrimaryIdScope;
        primary_.stage = platform::kFallbackPrimaryStage;
        secondary_.endpoint = platform::kFallbackSecondaryEndpoint;
        secondary_.idScope = platform::kFallbackSecondaryIdScope;
        secondary_.stage = platform::kFallbackSecondaryStage;
    }
    // Runs after the sets are settled because registration uses their id scopes, possibly the
    // fallback ones.
    loadDeviceId();
}

Azure_Cloud::Endpoint_Set Azure_Cloud::readEndpointSet(const char* which)
{
    const std::string name = which;
    // Opened with an empty pointer; each read is aimed with setPointer, e.g.
    // "/iothub_endpoint_primary" for the primary endpoint.
    Read_Json_File config(deps_.configPath, "");
    Endpoint_Set set;
    config.setPointer("/iothub_endpoint_" + name);
    const int endpointRead = config.read(set.endpoint);
    config.setPointer("/id_scope_" + name);
    const int scopeRead = config.read(set.idScope);
    config.setPointer("/stage_name_" + name);
    const int stageRead = config.read(set.stage);

    // A non-zero read result means the member could not be read. A read that succeeded but gave ""
    // or "null" counts as not populated. In both cases loaded stays false.
    if (endpointRead != 0 || scopeRead != 0 || stageRead != 0) {
        logMessage(LOG_ERR,
                   "Failed to get %s endpoint params from from NeloConfig. (Endpoint <%d>, Id Scope <%d>, Stage <%d>)",
                   which, endpointRead, scopeRead, stageRead);
    } else if (!present(set.endpoint) || !present(set.idScope) || !present(set.stage)) {
        logMessage(LOG_INFO, "%s endpoint params not populated in NeloConfig.",
                   name == "primary" ? "Primary" : "Secondary");
    } else {
        set.loaded = true;
    }
    return set;
}

void Azure_Cloud::loadDeviceId()
{
    Read_Json_File config(deps_.configPath, "/device_id");
    std::string id;
    if (config.read(id) == 0 && present(id)) {
        deviceId_ = id;
        return;
    }
    logMessage(LOG_ERR, "Failed to read device_id from NeloConfig.");

    // Second source is device registration, tried on the primary id scope first and on the
    // secondary one only if the primary attempt failed.
    Azure_TPM_Register registrar(deps_.provisioning, *deps_.sleeper, deps_.provisioningEndpoint);
    if (registrar.registerDevice(primary_.idScope) == 0 ||
        registrar.registerDevice(secondary_.idScope) == 0) {
        deviceId_ = registrar.getDeviceId();
        return;
    }

    // Last source is "<model>-<serial>" from the web service: model "M1" and serial "42" give
    // "M1-42". If either read fails, deviceId_ keeps its default "Unknown".
    Curl_Data_Transfer transfer;
    WS_Parameters parameters(deps_.webService.host, deps_.webService.port, &transfer,
                             WS_RESOURCE_PARAMETERS, "/data/General/Model");
    std::string model;
    std::string serial;
    if (parameters.read(model) != 0) {
        return;
    }
    parameters.setPointer("/data/General/Serial");
    if (parameters.read(serial) != 0) {
        return;
    }
    deviceId_ = model + "-" + serial;
}

int Azure_Cloud::writeParameter(const std::string& path, const std::string& value)
{
    // A fresh transfer and parameters object is made for every write, and the target path goes in
    // the write call rather than the pointer. The result is the write's own, 0 on success.
    Curl_Data_Transfer transfer;
    WS_Parameters parameters(deps_.webService.host, deps_.webService.port, &transfer,
                             WS_RESOURCE_PARAMETERS, "");
    std::string result;
    return parameters.write(result, path, value);
}

void Azure_Cloud::writeEndpointValidParams()
{
    // A failed write is only logged, with text saying whether the valid or the invalid value
    // failed to go out.
    if (writeParameter(kPrimaryValidPath, primary_.loaded ? "true" : "false") != 0) {
        logMessage(LOG_ERR, primary_.loaded ? "Failed to write primary endpoint valid parameter"
                                            : "Failed to write primary endpoint invalid parameter");
    }
    if (writeParameter(kSecondaryValidPath, secondary_.loaded ? "true" : "false") != 0) {
        logMessage(LOG_ERR, secondary_.loaded ? "Failed to write secondary endpoint valid parameter"
                                              : "Failed to write secondary endpoint invalid parameter");
    }
}

void Azure_Cloud::writeConnectedParams(const std::string& endpoint)
{
    // The stage is copied under endpointMutex_ and the lock is released before the web-service
    // writes, so no I/O happens under it.
    std::string stage;
    {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        stage = currentStage_;
    }
    if (writeParameter(kEndpointConnectedPath, endpoint) != 0) {
        logMessage(LOG_ERR, "Failed to write EndpointConnected parameter");
    }
    if (writeParameter(kStageConnectedPath, stage) != 0) {
        logMessage(LOG_ERR, "Failed to write StageConnected parameter");
    }
}

void Azure_Cloud::setCommandTable(Command_Table table)
{
    // Replaces the whole table; findCommand takes the same lock, so a lookup sees either the old
    // table or the new one.
    std::lock_guard<std::mutex> lock(tableMutex_);
    commandTable_ = std::move(table);
}

void Azure_Cloud::setFotaJobRunner(Fota_Job_Runner runner)
{
    std::lock_guard<std::mutex> lock(tableMutex_);
    fotaJobRunner_ = std::move(runner);
}

Fota_Job_Runner Azure_Cloud::fotaJobRunner() const
{
    std::lock_guard<std::mutex> lock(tableMutex_);
    // Returns a copy, so the caller runs the job without holding tableMutex_.
    return fotaJobRunner_;
}
