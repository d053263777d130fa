#pragma once
// The network manager: every five seconds it chooses between the Wi-Fi (client
// or hotspot) and the cellular ppp link from machine parameters, switches the
// modem's radio, notices a USB gadget network, and keeps the connected flag and
// the network type that other threads read.

#include <atomic>
#include <mutex>
#include <string>

#include "device/system_access.h"

class AT_Drv_Iface;
class Cell_Device_Iface;
class Settings_Reader_Iface;
class Settings_Writer_Iface;
class Wifi_Device_Iface;

// What one step leaves for the next.
struct Network_Link_State {
    bool wifiConnected = false;
    bool hotspotActive = false;
    bool cellConnected = false;
    int cellRadio = -1; // -1 not known yet, 0 off, 1 on
};

class Get_Network_Interactor {
public:
    Get_Network_Interactor(Settings_Reader_Iface* reader, Settings_Writer_Iface* writer,
                           Wifi_Device_Iface* wifi, Cell_Device_Iface* cell, AT_Drv_Iface* modem,
                           System_Access system = System_Access());
    Get_Network_Interactor(const Get_Network_Interactor&) = delete;
    Get_Network_Interactor& operator=(const Get_Network_Interactor&) = delete;

    // The thread body: a supervision cycle every five seconds, for ever.
    void run();

    // Safe to call from any thread.
    bool isConnected() const;
    // "WiFi", "Cell", "None" or "Other"; empty before the first step.
    std::string getNetworkType() const;

private:
    void setConnected(bool connected);
    void setNetworkType(const std::string& type);

    Settings_Reader_Iface* reader_;
    Settings_Writer_Iface* writer_;
    Wifi_Device_Iface* wifi_;
    Cell_Device_Iface* cell_;
    std::atomic<bool> connected_{false};
    AT_Drv_Iface* modem_;
    mutable std::mutex typeMutex_;
    std::string networkType_;
    System_Access system_;
    Network_Link_State state_;
    int probeFailures_ = 0;
};
