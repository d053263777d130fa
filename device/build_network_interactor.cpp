/*
 * Assembles the network manager from function-local statics, so the hardware objects are built on
 * the first call and shared by every later one. Arguments of later calls do not rebuild them.
 */
#include "device/build_network_interactor.h"

#include "device/cell_enable.h"
#include "device/gpio_hw.h"
#include "device/wifi_enable.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/linux_fs_file.h"
#include "foundation/ws_parameters.h"

namespace {
constexpr int kWifiPowerPin = 28;
constexpr int kModemPinA = 58;
constexpr int kModemPinB = 59;
} // namespace

Get_Network_Interactor buildNetworkInteractor(AT_Drv_Iface* modem, const System_Access& system,
                                              const Web_Service_Address& webService)
{
    static Gpio_Hw wifiPower(kWifiPowerPin, true, system);
    static Gpio_Hw modemPinA(kModemPinA, true, system);
    static Gpio_Hw modemPinB(kModemPinB, true, system);
    // The Wi-Fi configuration holds the passphrase: private to the service user.
    static Linux_FS_File wifiConfigDirectory(system.path("/tmp"), Linux_FS_File::kPrivateFileMode);
    static Wifi_Enable wifi(&wifiPower, &wifiConfigDirectory, system);
    static Cell_Enable cell(&modemPinA, &modemPinB, system);
    static Curl_Data_Transfer transfer;
    // Built with the first call's web service address only.
    static WS_Parameters parameters(webService.host, webService.port, &transfer, WS_RESOURCE_PARAMETERS, "/data");
    // Each call returns a new manager by value. It points at the shared statics and at this
    // caller's modem driver, and the one parameters client fills both of its first two roles.
    return Get_Network_Interactor(&parameters, &parameters, &wifi, &cell, modem, system, webService);
}
