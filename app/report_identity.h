#pragma once
// Report part naming the machine and the time of the report:
// {"BoardId#", "CreatedDateTime", "Serial#"}.

#include "app/device_identity.h"
#include "foundation/get_current_time.h"
#include "foundation/report_steps.h"

class Report_Identity : public Report_Generator_Iface {
public:
    // clock is not owned.
    Report_Identity(const Device_Identity& identity, Get_Current_Time* clock);

    std::string generate(int& status) override;

private:
    Device_Identity identity_;
    Get_Current_Time* clock_;
};
