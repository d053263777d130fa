#pragma once
// Deadline test over any clock.

#include "foundation/time_iface.h"

class Expiration_Time : public Expiry_Iface {
public:
    // clock is not owned.
    explicit Expiration_Time(Time_Source_Iface* clock);

    // True when the clock's seconds have reached deadlineSeconds.
    bool isExpired(int deadlineSeconds) override;

private:
    Time_Source_Iface* clock_;
};
