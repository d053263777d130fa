#pragma once
// The wall clock: seconds since the epoch.

#include "foundation/time_iface.h"

class Linux_Time : public Time_Source_Iface {
public:
    time_t getSeconds() override;
};
