// The telemetry service's entry point and composition root: the command
// line, the daemon, and the start-up of every long-lived object in its fixed
// order. main never returns; its objects live until the process ends.

#include <chrono>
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
#include "device/at_command.h"
#include "device/build_network_interactor.h"
#include "device/cellular_network_time.h"
#include "device/emergency_powd_cell.h"
#include "device/modem_id.h"
#include "device/set_system_time.h"
#include "foundation/application_state_mgr.h"
#include "foundation/linux_fs_file.h"
#include "foundation/logger.h"
#include "foundation/platform.h"
#include "foundation/read_json_file.h"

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
    std::thread signalWaiter(signalThread, std::ref(signals));

    At_Command modem(platform::kModemDevice);
    Emergency_Powd_Cell powerDown(&modem);
    Get_Network_Interactor network = buildNetworkInteractor(&modem);
    std::thread networkThread(&Get_Network_Interactor::run, &network);

    {
        Modem_Id modemId(&modem);
        Get_Modem_Ident modemIdent(&modemId);
        if (modemIdent.refresh() != 0) {
            logMessage(LOG_ERR, "Failed to set ICCID/IMEI parameters!");
        }
        waitUntilOnline([&network] { return network.isConnected(); }, defaultSleeper());
    }

    auto timeScheduler = buildTimeSyncScheduler("/data/Telemetry/NetworkTimeUpdateInterval");
    Cellular_Network_Time networkTime(&modem);
    Set_System_Time clockSetter(&networkTime);
    clockSetter.sync();

    Linux_FS_File stateDirectory(platform::kStateDirectory);
    Read_Json_File stateReader(platform::kStateFile, "");
    Application_State_Mgr stateStore(&stateReader, &stateDirectory);
    Application_State_Interactor stateKeeper(&stateStore);

    // The cloud link and the main loop are composed here as their pieces land.
    for (;;) {
        defaultSleeper().sleepFor(std::chrono::seconds(1));
    }
}
