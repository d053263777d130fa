#pragma once
// Report part with the machine meter: {"MachineMeter": n}, n being -1 when the
// parameter "/data/General/MachineMeter" cannot be read as a 32-bit number.

#include "foundation/report_steps.h"
#include "foundation/settings.h"

class Get_MachineMeter : public Report_Generator_Iface {
public:
    // reader is not owned and serves no one else (its pointer is moved).
    explicit Get_MachineMeter(Settings_Reader_Iface* reader);

    std::string generate(int& status) override;

private:
    Settings_Reader_Iface* reader_;
};
