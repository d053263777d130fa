#pragma once
// Source of the cellular signal strength for the reports.

class Report_Document;

class Signal_Strength_Iface {
public:
    virtual ~Signal_Strength_Iface() = default;
    // On success (0) stores {"Connection": {"SignalStrengthDbm": {"Current": n}}}
    // in strength; -1 leaves it as it was.
    virtual int getSignalStrength(Report_Document& strength) = 0;
};
