/*
 * Parses with std::stol, which throws its own errors for text that is not a number or overflows
 * long, then rejects values outside the 32-bit range.
 */
#include "app/long32.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

long stolInt32(const std::string& text)
{
    const long value = std::stol(text, nullptr, 10);
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw std::out_of_range("stol");
    }
    return value;
}
