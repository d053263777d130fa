#pragma once
// The modem's identity: IMEI (AT+GSN) and ICCID (AT+QCCID), for the reports
// and the machine parameters "Telemetry/IMEI" and "Telemetry/ICCID".

#include "device/at_drv_iface.h"
#include "device/modem_ident_iface.h"
#include "device/modem_parameter.h"

class Modem_Id : public Modem_Ident_Iface {
public:
    explicit Modem_Id(AT_Drv_Iface* modem, Web_Service_Address webService = Web_Service_Address());

    // 0 with {"Connection": {"ICCID": ..., "IMEI": ...}} stored in ident; -1
    // leaves ident untouched (the IMEI may already have been written).
    int getModemIdent(Report_Document& ident) override;

private:
    AT_Drv_Iface* modem_;
    Web_Service_Address webService_;
};
