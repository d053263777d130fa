// The telemetry service's entry point and composition root: the command
// line, the daemon, and the start-up of every long-lived object in its fixed
// order, then the main loop. main never returns; its objects live until the
// process ends by a signal.

#include <iostream>
#include <syslog.h>
#include <thread>

#include <curl/curl.h>

#include "app/application_state_interactor.h"
#include "app/daemon.h"
#include "app/factories.h"
#include "app/get_modem_ident.h"
#include "app/resource_signal.h"
#include "app/start_up_steps.h"
#include "app/version.h"
#include "cloud/azure_cloud.h"
#include "cloud/azure_tpm_register.h"
#include "cloud/connect_interactor.h"
#include "cloud/register_tpm_interactor.h"
#include "commands/fota_job.h"
#include "service/cloud_start_up.h"
#include "service/register_cloud_commands.h"
#include "device/at_command.h"
#include "device/build_network_interactor.h"
#include "device/cellular_network_time.h"
#include "device/emergency_powd_cell.h"
#include "device/modem_id.h"
#include "device/set_system_time.h"
#include "foundation/application_state_mgr.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/linux_fs_file.h"
#include "foundation/logger.h"
#include "foundation/platform.h"
#include "foundation/read_json_file.h"
#include "foundation/ws_parameters.h"
#include "hub/default_factories.h"
#include "service/main_loop.h"

namespace {

// The modem's identity to the parameters, the wait for the network, and the
// device's registration with the provisioning service; every object of this
// phase is gone when it returns.
void registrationPhase(AT_Drv_Iface& modem, const Get_Network_Interactor& network)
{
    Modem_Id modemId(&modem);
    Get_Modem_Ident modemIdent(&modemId);
    if (modemIdent.refresh() != 0) {
        logMessage(LOG_ERR, "Failed to set ICCID/IMEI parameters!");
    }
    waitUntilOnline([&network] { return network.isConnected(); }, defaultSleeper());

    Curl_Data_Transfer transfer;
    WS_Parameters parameters(platform::kWebServiceHost, platform::kWebServicePort, &transfer,
                             WS_RESOURCE_PARAMETERS, "/data");
    Read_Json_File config(platform::kConfigFile, "");
    Azure_TPM_Register registrar(&defaultProvisioningFactory());
    Register_TPM_Interactor registration(&parameters, &parameters, &registrar, &config);
    registerUntilDone([&registration] { return registration.ensureRegistered(); }, defaultCommandRunner(),
                      defaultSleeper());
    logMessage(LOG_INFO, "Registered");
}

} // namespace

int main(int argc, char** argv)
{
    Resource_Signal signals;
    if (answerCommandLine(argc, argv, std::cout)) {
        return 0;
    }
    daemonize();
    // libcurl's global state is set up once, before any thread exists.
    const CURLcode curlInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (curlInit != CURLE_OK) {
        logMessage(LOG_ERR, "curl_global_init failed <%d>", curlInit);
    }
    std::thread(signalThread, std::ref(signals)).detach();

    At_Command modem(platform::kModemDevice);
    Emergency_Powd_Cell powerDown(&modem);
    Get_Network_Interactor network = buildNetworkInteractor(&modem);
    std::thread(&Get_Network_Interactor::run, &network).detach();

    registrationPhase(modem, network);

    auto timeScheduler = buildTimeSyncScheduler("/data/Telemetry/NetworkTimeUpdateInterval");
    Cellular_Network_Time networkTime(&modem);
    Set_System_Time clockSetter(&networkTime);
    clockSetter.sync();

    Linux_FS_File stateDirectory(platform::kStateDirectory);
    Read_Json_File stateReader(platform::kStateFile, "");
    Application_State_Mgr stateStore(&stateReader, &stateDirectory);
    Application_State_Interactor stateKeeper(&stateStore);

    Cloud_Dependencies cloudDependencies;
    cloudDependencies.hubs = &defaultHubClientFactory();
    cloudDependencies.provisioning = &defaultProvisioningFactory();
    Azure_Cloud cloud(&stateStore, cloudDependencies);
    auto operationalScheduler = buildOperationalScheduler("/data/Telemetry/OperationalDataUploadIntervalSeconds");
    Connect_Interactor connector(&cloud);
    registerCloudCommands(cloud, &operationalScheduler, &connector);
    cloud.setFotaJobRunner(runFotaJob);
    // The previous run's commands are queued (or its state dropped) first:
    // the hub hands over what it held for the device as it accepts it.
    recoverCommandsAndConnect(stateKeeper, cloud, connector);

    Device_Identity identity = buildDeviceIdentity();
    Archive_Counter archiveCounter;
    Report_Document operationalPipeline =
        buildOperationalReportPipeline(identity, &network, &archiveCounter, &modem);
    Report_Document twinPipeline = buildTwinReportPipeline();
    auto shadowScheduler = buildShadowScheduler("/data/Telemetry/ShadowUploadIntervalSeconds");

    signals.registerObserver(&cloud, SIGNAL_RESOURCE_PARAMETER);

    Payload_Cache payloadCache = buildPayloadCache();
    Publish_Report_Interactor publisher = buildPublishReportInteractor(cloud, identity);
    cloud.addObserver(&publisher);

    Schema_Validator schemaValidator = buildSchemaValidator();

    Event_UUID_Remover eventRemover = buildEventUuidRemover();

    Main_Loop_Parts parts;
    parts.publisher = &publisher;
    parts.operationalScheduler = &operationalScheduler;
    parts.shadowScheduler = &shadowScheduler;
    parts.timeScheduler = &timeScheduler;
    parts.operationalPipeline = &operationalPipeline;
    parts.twinPipeline = &twinPipeline;
    parts.schemaValidator = &schemaValidator;
    parts.eventRemover = &eventRemover;
    parts.syncReportedTwin = [&cloud](Report_Document& document) { cloud.syncReportedTwin(document); };
    parts.syncClock = [&clockSetter] { clockSetter.sync(); };
    parts.retryWaitingDesired = [&cloud] { cloud.retryWaitingDesired(); };
    parts.resendUnconfirmedStatuses = [&cloud] { cloud.resendUnconfirmedStatuses(); };
    Main_Loop(parts).run();
}
