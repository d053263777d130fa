#pragma once
// Seconds since the epoch of a calendar date and time taken as UTC, computed in
// 64 bits: on the board time_t, timegm and mktime are 32-bit and fail for any
// date after 2038-01-19.

#include <cstdint>
#include <ctime>

// year as written (2030), month 1 to 12; day, hour, minute and second may lie
// outside their ranges and carry over as mktime would normalise them.
std::int64_t utcSecondsFromCivil(std::int64_t year, int month, int day, int hour, int minute, int second);

// The same for the fields of a calendar record as strptime fills it
// (tm_year from 1900, tm_mon from 0); tm_isdst and the week fields are ignored.
std::int64_t utcSecondsFromTm(const std::tm& fields);
