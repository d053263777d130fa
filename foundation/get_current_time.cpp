/*
 * Forwards each timestamp request to a Current_Time_Iface it does not own.
 */
#include "foundation/get_current_time.h"

Get_Current_Time::Get_Current_Time(Current_Time_Iface* source) : source_(source)
{
}

std::string Get_Current_Time::getTimestamp()
{
    return source_->getTimestamp();
}
