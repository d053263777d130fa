#pragma once
// Setting the system clock goes through this seam, so tests can record what
// would be set instead of touching the host's clock.

#include <sys/time.h>
#include <sys/timex.h>

class System_Clock_Iface {
public:
    virtual ~System_Clock_Iface() = default;
    // As settimeofday: 0, or -1 with errno set.
    virtual int setTimeOfDay(const struct timeval& time) = 0;
    // As ntp_adjtime: the clock state, or -1 with errno set.
    virtual int adjustTime(struct timex& request) = 0;
};

class Linux_System_Clock : public System_Clock_Iface {
public:
    int setTimeOfDay(const struct timeval& time) override;
    int adjustTime(struct timex& request) override;
};

// The process-wide production clock.
System_Clock_Iface& defaultSystemClock();
