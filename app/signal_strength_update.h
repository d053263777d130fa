#pragma once
// Report part with the cellular signal strength:
// {"Connection": {"SignalStrengthDbm": {"Current": n}}}.

#include "device/signal_strength_iface.h"
#include "foundation/report_document.h"
#include "foundation/report_steps.h"

class Signal_Strength_Update : public Report_Generator_Iface {
public:
    // source is not owned.
    explicit Signal_Strength_Update(Signal_Strength_Iface* source);

    // Reads the signal strength once and stores it ("null" after a failure);
    // returns the source's result (-1 as well when its fragment is not a JSON
    // object).
    int refresh();
    // The signal strength, or an empty text after a failure.
    std::string generate(int& status) override;

private:
    Signal_Strength_Iface* source_;
    Report_Document lastReport_;
};
