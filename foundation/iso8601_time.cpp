#include "foundation/iso8601_time.h"

#include <cerrno>
#include <ctime>
#include <syslog.h>
#include <system_error>

#include "foundation/logger.h"

namespace {

constexpr const char* kUtcParameter = "/data/Telemetry/EventTimestampFormatUTC";

std::string format(const struct tm& broken, const char* pattern)
{
    char buffer[80] = {};
    std::strftime(buffer, sizeof buffer, pattern, &broken);
    return buffer;
}

} // namespace

ISO8601_Time::ISO8601_Time(Time_Source_Iface* clock, Settings_Reader_Iface* reader)
    : clock_(clock), reader_(reader)
{
}

// Read on every call so that a change of the setting applies to the next timestamp.
bool ISO8601_Time::utcWanted()
{
    std::string value;
    reader_->setPointer(kUtcParameter);
    if (reader_->read(value) != 0) {
        logMessage(LOG_ERR, "Failed to get EventTimestampFormatUTC parameter <%s> defaulting to UTC.",
                   value.c_str());
        return true;
    }
    return value != "false";
}

// The reentrant breakdowns keep objects on different threads from sharing one
// static result.
std::string ISO8601_Time::getTimestamp()
{
    const time_t now = clock_->getSeconds();
    struct tm broken {};
    if (utcWanted()) {
        if (gmtime_r(&now, &broken) == nullptr) {
            const int error = errno;
            logMessage(LOG_ERR, "gmtime returned NULL: <%d>, %s", error,
                       std::system_category().message(error).c_str());
            return std::string();
        }
        return format(broken, "%FT%TZ");
    }
    tzset(); // take up a change of the system's time zone, as localtime() would
    if (localtime_r(&now, &broken) == nullptr) {
        const int error = errno;
        logMessage(LOG_ERR, "localtime returned NULL: <%d>, %s", error,
                   std::system_category().message(error).c_str());
        return std::string();
    }
    return format(broken, "%FT%T%z");
}
