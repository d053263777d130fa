#pragma once
// The board's Wi-Fi interface wlan0: powers the module (GPIO pin 28), loads its
// driver "wilc-spi", writes /tmp/wpa.conf and starts wpa_supplicant as a client
// or as a hotspot, then applies transmit power, power saving and addressing.
// Called on every network step: it only does work when something changed.

#include <string>

#include "device/system_access.h"
#include "device/wifi_device_iface.h"

class FS_Writer_Iface;
class Hw_Iface;

class Wifi_Enable : public Wifi_Device_Iface {
public:
    // configWriter writes "wpa.conf" in the directory of /tmp/wpa.conf.
    Wifi_Enable(Hw_Iface* powerPin, FS_Writer_Iface* configWriter, System_Access system = System_Access());

    int setWifi(bool enable, bool hotspot, std::string networkName, std::string passphrase, int transmitPowerDbm,
                bool powerSave, bool radioOn) override;

private:
    struct Settings {
        bool enable = false;
        bool hotspot = false;
        std::string networkName;
        std::string passphrase;
    };

    bool stateDiffers(const std::string& expected);
    void switchRadio(bool on);
    bool settingsChanged(const Settings& wanted);
    int restartSupplicant(const Settings& wanted, const std::string& expected, int transmitPowerDbm,
                          bool powerSave);
    bool writeConfiguration(const Settings& wanted);
    void applyRadioSettings(const Settings& wanted, int transmitPowerDbm, bool powerSave);
    void unloadDriver();
    void waitForDriverRemoval();
    bool driverModuleLoaded();
    void removeConfiguration();
    void run(const std::string& command);

    Hw_Iface* powerPin_;
    FS_Writer_Iface* configWriter_;
    const std::string upText_ = "up\n";
    const std::string dormantText_ = "dormant\n";
    System_Access system_;

    bool radioOn_ = false;
    bool settingsApplied_ = false;
    bool firstCall_ = true;
    Settings applied_;
};
