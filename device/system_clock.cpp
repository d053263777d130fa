/*
 * Forwards to settimeofday and ntp_adjtime. defaultSystemClock hands out one function-static
 * instance.
 */
#include "device/system_clock.h"

int Linux_System_Clock::setTimeOfDay(const struct timeval& time)
{
    return settimeofday(&time, nullptr);
}

int Linux_System_Clock::adjustTime(struct timex& request)
{
    return ntp_adjtime(&request);
}

System_Clock_Iface& defaultSystemClock()
{
    static Linux_System_Clock clock;
    return clock;
}
