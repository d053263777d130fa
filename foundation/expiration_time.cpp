/*
 * Tests deadlines against a clock; a deadline equal to now counts as expired.
 */
#include "foundation/expiration_time.h"

Expiration_Time::Expiration_Time(Time_Source_Iface* clock) : clock_(clock)
{
}

bool Expiration_Time::isExpired(int deadlineSeconds)
{
    return static_cast<time_t>(deadlineSeconds) <= clock_->getSeconds();
}
