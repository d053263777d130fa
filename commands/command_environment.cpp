/*
 * Reads seconds from the environment's wall clock, falling back to a local Linux_Time when none is
 * set.
 */
#include "commands/command_environment.h"

#include "foundation/linux_time.h"

std::int64_t wallClockSeconds(const Command_Environment& environment)
{
    Linux_Time systemClock;
    Time_Source_Iface* clock = environment.wallClock != nullptr ? environment.wallClock : &systemClock;
    return static_cast<std::int64_t>(clock->getSeconds());
}
