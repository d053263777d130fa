/*
 * Converts a calendar date and time, read as UTC, into 64-bit seconds since 1970-01-01.
 * daysFromCivil counts whole days with 400-year era arithmetic, and utcSecondsFromCivil first
 * folds out-of-range months into the year, then adds the day offset and the time of day.
 * utcSecondsFromTm only shifts the tm fields to the written year and a 1-based month.
 */
#include "foundation/utc_seconds.h"

namespace {

// Days from 1970-01-01 to the first of the month, proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month)
{
    // January and February count as the last months of the year before, so a leap day falls at the
    // end of the counted year.
    year -= month <= 2 ? 1 : 0;
    // Floor division into 400-year eras: year -1 gives (-1 - 399) / 400 = -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Trace for 1970, month 1: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080,
    // and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::int64_t utcSecondsFromCivil(std::int64_t year, int month, int day, int hour, int minute, int second)
{
    // Months outside 1 to 12 carry into the year first.
    const std::int64_t monthIndex = static_cast<std::int64_t>(month) - 1;
    // Floor division, so month 0 gives carry -1 (December of the year before) and month 13 gives
    // carry 1 (January after).
    const std::int64_t carry = monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
    const int monthOfYear = static_cast<int>(monthIndex - carry * 12) + 1;
    // day is not range-checked: day 0 lands on the last day of the month before.
    const std::int64_t days = daysFromCivil(year + carry, monthOfYear) + (day - 1);
    // Negative or oversized hours, minutes and seconds simply add or subtract, so they carry
    // across days.
    return days * 86400 + static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 + second;
}

std::int64_t utcSecondsFromTm(const std::tm& fields)
{
    return utcSecondsFromCivil(static_cast<std::int64_t>(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday,
                               fields.tm_hour, fields.tm_min, fields.tm_sec);
}
