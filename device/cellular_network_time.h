#pragma once
// The time the cellular network gives the modem (AT+QLTS=1), in seconds since
// the epoch.

#include "device/at_drv_iface.h"
#include "foundation/time_iface.h"

class Cellular_Network_Time : public Time_Source_Iface {
public:
    explicit Cellular_Network_Time(AT_Drv_Iface* modem);

    // The network's UTC time; 0 when the modem has none or answers oddly.
    time_t getSeconds() override;

private:
    AT_Drv_Iface* modem_;
};
