#include "foundation/monotonic_time.h"

time_t Monotonic_Time::getSeconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}
