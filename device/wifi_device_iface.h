#pragma once
// The board's Wi-Fi interface.

#include <string>

class Wifi_Device_Iface {
public:
    virtual ~Wifi_Device_Iface() = default;
    // Sets the Wi-Fi up as a client of a network, as a hotspot, or without a
    // network (enable false); radioOn false powers the radio down. Returns 1
    // when the interface is in the state asked for ("up", or "dormant" without
    // a network), 0 otherwise.
    virtual int setWifi(bool enable, bool hotspot, std::string networkName, std::string passphrase,
                        int transmitPowerDbm, bool powerSave, bool radioOn) = 0;
};
