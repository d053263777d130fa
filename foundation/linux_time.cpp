/*
 * Answers the wall-clock time as whole seconds since the epoch.
 */
#include "foundation/linux_time.h"

time_t Linux_Time::getSeconds()
{
    return std::time(nullptr);
}
