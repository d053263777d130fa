#pragma once
// Sets the system clock from a time source and tells the kernel the clock is
// synchronised; times before the earliest plausible date are refused.

#include "device/system_clock.h"
#include "foundation/time_iface.h"

class Set_System_Time {
public:
    // 2020-11-02 17:25:28 UTC: nothing earlier is applied.
    static constexpr time_t kEarliestTime = 1604337928;

    explicit Set_System_Time(Time_Source_Iface* source, System_Clock_Iface& clock = defaultSystemClock());

    // -1 when the time was refused or the clock could not be set; otherwise the
    // kernel clock state of the last ntp_adjtime (-1 when that failed).
    int sync();

private:
    Time_Source_Iface* source_;
    System_Clock_Iface& clock_;
};
