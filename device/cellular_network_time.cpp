#include "device/cellular_network_time.h"

#include <cstdio>
#include <ctime>
#include <string>

#include <syslog.h>

#include "foundation/logger.h"

namespace {

// Fields that timegm would silently carry into a different date.
bool plausible(const struct tm& time)
{
    return time.tm_year >= 70 && time.tm_mon >= 0 && time.tm_mon <= 11 && time.tm_mday >= 1 &&
           time.tm_mday <= 31 && time.tm_hour >= 0 && time.tm_hour <= 23 && time.tm_min >= 0 &&
           time.tm_min <= 59 && time.tm_sec >= 0 && time.tm_sec <= 60;
}

} // namespace

Cellular_Network_Time::Cellular_Network_Time(AT_Drv_Iface* modem) : modem_(modem) {}

time_t Cellular_Network_Time::getSeconds()
{
    std::string reply;
    if (modem_->sendCommand("AT+QLTS=1\r", reply) != 0) {
        logMessage(LOG_ERR, "couldn't get network time");
        return 0;
    }

    // The time zone and daylight-saving fields after the seconds are not
    // applied: the network time is taken as UTC.
    struct tm time = {};
    const int fields = std::sscanf(reply.c_str(), " +QLTS: \"%d/%d/%d,%d:%d:%d", &time.tm_year, &time.tm_mon,
                                   &time.tm_mday, &time.tm_hour, &time.tm_min, &time.tm_sec);
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    if (fields < 6 || !plausible(time)) {
        logMessage(LOG_ERR, "couldn't get network time");
        return 0;
    }
    return timegm(&time);
}
