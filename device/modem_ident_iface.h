#pragma once
// Source of the modem's identity (IMEI and ICCID) for the reports.

class Report_Document;

class Modem_Ident_Iface {
public:
    virtual ~Modem_Ident_Iface() = default;
    // On success (0) stores {"Connection": {"IMEI": ..., "ICCID": ...}} in ident;
    // -1 leaves ident as it was.
    virtual int getModemIdent(Report_Document& ident) = 0;
};
