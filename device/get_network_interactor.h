#pragma once
// The network manager: every five seconds it chooses between the Wi-Fi (client
// or hotspot) and the cellular ppp link from machine parameters, switches the
// modem's radio, notices a USB gadget network, and keeps the connected flag and
// the network type that other threads read. It also resets the modem when the
// modem stops answering.

#include <atomic>
#include <mutex>
#include <string>

#include "device/cell_registration.h"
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

// The parameter "/data/Telemetry/WifiMode".
enum Wifi_Mode { WIFI_MODE_INVALID = -1, WIFI_MODE_DISCONNECTED = 0, WIFI_MODE_CLIENT = 1, WIFI_MODE_HOTSPOT = 2 };

class Get_Network_Interactor {
public:
    // The reader and writer are the machine-parameter client (nothing is
    // written through it); webService is where the registration probe writes.
    Get_Network_Interactor(Settings_Reader_Iface* reader, Settings_Writer_Iface* writer,
                           Wifi_Device_Iface* wifi, Cell_Device_Iface* cell, AT_Drv_Iface* modem,
                           System_Access system = System_Access(),
                           Web_Service_Address webService = Web_Service_Address());
    Get_Network_Interactor(const Get_Network_Interactor&) = delete;
    Get_Network_Interactor& operator=(const Get_Network_Interactor&) = delete;

    // The thread body: a supervision cycle every five seconds, for ever.
    void run();

    // Safe to call from any thread.
    bool isConnected() const;
    // "WiFi", "Cell", "None" or "Other"; empty before the first step.
    std::string getNetworkType() const;

    // One cycle of the thread: a decision step, the connected flag, then the
    // modem probe, with a modem reset after more than 10 failures in a row.
    void superviseOnce();
    // One decision step: 0 or 1 when online, -1 when not.
    int connectNetwork();

    // The state one step leaves for the next.
    Network_Link_State linkState() const { return state_; }
    void setLinkState(const Network_Link_State& state) { state_ = state; }

private:
    void setConnected(bool connected);
    void setNetworkType(const std::string& type);
    int decide(int wifiMode, bool wifiRadio, bool cellRadio, int wifiEnabled);

    int switchWifiMode(int mode);
    bool usbNetworkActive();
    int setCellRadio(bool on);
    void probeModem();

    // Machine parameters; -1 (or a nonzero result) when unreadable.
    bool readParameter(const char* pointer, std::string& value);
    int readFlag(const char* pointer, const char* failureFormat);
    int getWifiEnabled();
    int getCellEnabled();
    int getWifiMode();
    int getWifiSsid(std::string& ssid);
    int getWifiPassphrase(std::string& passphrase);
    int getSerial(std::string& serial);
    int getWifiTransmitPower();
    int getWifiPowerSave();

    Settings_Reader_Iface* reader_;
    [[maybe_unused]] Settings_Writer_Iface* writer_;
    Wifi_Device_Iface* wifi_;
    Cell_Device_Iface* cell_;
    std::atomic<bool> connected_{false};
    AT_Drv_Iface* modem_;
    Cell_Registration registration_;
    mutable std::mutex typeMutex_;
    std::string networkType_;
    System_Access system_;
    Network_Link_State state_;
    int probeFailures_ = 0;
};
