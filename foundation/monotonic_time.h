#pragma once
// The monotonic clock in whole seconds: unaffected when the wall clock is set.

#include "foundation/time_iface.h"

class Monotonic_Time : public Time_Source_Iface {
public:
    time_t getSeconds() override;
};
