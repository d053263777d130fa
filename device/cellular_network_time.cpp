#include "device/cellular_network_time.h"

#include <ctime>
#include <string>

#include <syslog.h>

#include "foundation/logger.h"

namespace {

bool leapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Checked before timegm, which would silently carry an impossible field into a
// different date (31 April becomes 1 May), and before the fields are offset,
// which could overflow.
bool plausible(int year, int month, int day, int hour, int minute, int second)
{
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1970 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    const int lastDay = month == 2 && leapYear(year) ? 29 : kDaysInMonth[month - 1];
    return day <= lastDay && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
           second <= 60;
}

// Reads 1 to maxDigits decimal digits at pos, then the separator (if any).
// Digits only, so no field can overflow on its way in.
bool readField(const std::string& text, size_t& pos, size_t maxDigits, char separator, int& value)
{
    size_t digits = 0;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (++digits > maxDigits) {
            return false;
        }
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (digits == 0) {
        return false;
    }
    if (separator != '\0') {
        if (pos >= text.size() || text[pos] != separator) {
            return false;
        }
        ++pos;
    }
    return true;
}

// " +QLTS: \"yyyy/MM/dd,hh:mm:ss" at the start of the reply (leading white space skipped).
bool parseNetworkTime(const std::string& reply, int& year, int& month, int& day, int& hour, int& minute,
                      int& second)
{
    static const std::string kMarker = "+QLTS: \"";
    size_t pos = reply.find_first_not_of(" \t\r\n\f\v");
    if (pos == std::string::npos || reply.compare(pos, kMarker.size(), kMarker) != 0) {
        return false;
    }
    pos += kMarker.size();
    return readField(reply, pos, 4, '/', year) && readField(reply, pos, 2, '/', month) &&
           readField(reply, pos, 2, ',', day) && readField(reply, pos, 2, ':', hour) &&
           readField(reply, pos, 2, ':', minute) && readField(reply, pos, 2, '\0', second);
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
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!parseNetworkTime(reply, year, month, day, hour, minute, second) ||
        !plausible(year, month, day, hour, minute, second)) {
        logMessage(LOG_ERR, "couldn't get network time");
        return 0;
    }
    struct tm time = {};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return timegm(&time);
}
