#pragma once
// Holder that turns a Current_Time_Iface into a timestamp text.

#include <string>

#include "foundation/time_iface.h"

class Get_Current_Time {
public:
    // source is not owned.
    explicit Get_Current_Time(Current_Time_Iface* source);

    std::string getTimestamp();

private:
    Current_Time_Iface* source_;
};
