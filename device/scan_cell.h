#pragma once
// The modem's serving cell (AT+QENG="servingcell") as the "BaseStations" part
// of the location report.

#include "device/at_drv_iface.h"
#include "device/location_iface.h"

class Scan_Cell : public Location_Iface {
public:
    explicit Scan_Cell(AT_Drv_Iface* modem);

    // 0 with {"BaseStations": {...}} stored in location; -1 and location
    // untouched when the modem fails, is still searching or answers oddly.
    int scan(Report_Document& location) override;

private:
    AT_Drv_Iface* modem_;
};
