/*
 * Implements the power-down interface with one AT command sent through the driver pointer given at
 * construction.
 */
#pragma once
// Powers the modem down (AT+QPOWD=1).

#include "device/at_drv_iface.h"
#include "device/power_down_cell_iface.h"

class Emergency_Powd_Cell : public Power_Down_Cell_Iface {
public:
    explicit Emergency_Powd_Cell(AT_Drv_Iface* modem);

    void powerDown() override;

private:
    AT_Drv_Iface* modem_;
};
