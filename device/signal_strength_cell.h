#pragma once
// The cellular signal strength: AT+QCSQ (dBm) where the modem knows it, else
// AT+CSQ (the rssi index), for the reports and the machine parameter
// "Telemetry/CellSignalStrength" (always a CSQ index).

#include <string>

#include "device/at_drv_iface.h"
#include "device/modem_parameter.h"
#include "device/signal_strength_iface.h"

class Signal_Strength_Cell : public Signal_Strength_Iface {
public:
    explicit Signal_Strength_Cell(AT_Drv_Iface* modem, Web_Service_Address webService = Web_Service_Address());

    // 0 with {"Connection": {"SignalStrengthDbm": {"Current": n}}} stored in
    // strength; -1 leaves it untouched.
    int getSignalStrength(Report_Document& strength) override;

    // The CSQ index (0 to 31) of a level in dBm.
    static int dbmToCsq(int dbm);

private:
    // Each fills current (for the report) and csq (for the parameter); 0 or -1.
    int readQcsq(const std::string& reply, int& current, int& csq);
    int readCsq(int& current, int& csq);

    AT_Drv_Iface* modem_;
    Web_Service_Address webService_;
};
