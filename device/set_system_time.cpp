/*
 * Reads seconds from the time source and refuses anything below kEarliestTime. It then sets the
 * wall clock to whole seconds. Finally it reads the kernel clock status with ntp_adjtime and
 * writes it back with STA_UNSYNC cleared, returning that call's result.
 */
#include "device/set_system_time.h"

#include <cerrno>
#include <cstring>

#include <syslog.h>

#include "foundation/logger.h"

Set_System_Time::Set_System_Time(Time_Source_Iface* source, System_Clock_Iface& clock)
    : source_(source), clock_(clock)
{
}

int Set_System_Time::sync()
{
    const time_t seconds = source_->getSeconds();
    if (seconds < kEarliestTime) {
        logMessage(LOG_ERR, "network time too far in the past");
        return -1;
    }

    struct timeval time = {};
    time.tv_sec = seconds;
    time.tv_usec = 0;
    if (clock_.setTimeOfDay(time) != 0) {
        logMessage(LOG_ERR, "could not set clock: %s", std::strerror(errno));
        return -1;
    }
    logMessage(LOG_DEBUG, "synced system time to %lld", static_cast<long long>(seconds));

    // A zeroed request has modes 0, so this call only reads the status. The second call then
    // clears just the unsync bit and keeps the other status bits.
    struct timex request = {};
    if (clock_.adjustTime(request) == -1) {
        logMessage(LOG_ERR, "ntp_adjtime: %s", std::strerror(errno));
        return -1;
    }
    request.modes = ADJ_STATUS;
    request.status &= ~STA_UNSYNC;
    const int state = clock_.adjustTime(request);
    if (state == -1) {
        logMessage(LOG_ERR, "ntp_adjtime: %s", std::strerror(errno));
    }
    return state;
}
