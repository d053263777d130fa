/*
 * Small parsers for modem reply text: splitting into fields, taking one line, and converting
 * numbers with strtoll clamped to a fixed range.
 */
#include "device/at_reply.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

long long clampedValue(const std::string& text, int base, long long lowest, long long highest)
{
    // strtoll gives 0 when there are no digits and saturates at the long long limits; the clamp
    // then narrows the value, so "99999999999" in base 10 becomes INT_MAX.
    const long long value = std::strtoll(text.c_str(), nullptr, base);
    if (value < lowest) {
        return lowest;
    }
    if (value > highest) {
        return highest;
    }
    return value;
}

} // namespace

std::vector<std::string> splitReply(const std::string& text, char separator)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    // Each separator closes a field and the rest is always pushed, so ",a," gives "", "a", "" and
    // empty text gives one empty field.
    for (size_t end = text.find(separator); end != std::string::npos; end = text.find(separator, start)) {
        tokens.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    tokens.push_back(text.substr(start));
    return tokens;
}

std::string listTokens(const std::vector<std::string>& tokens)
{
    std::string list;
    for (size_t index = 0; index < tokens.size(); ++index) {
        list += std::to_string(index) + ") " + tokens[index] + "\n";
    }
    return list;
}

std::string lineFrom(const std::string& text, size_t position)
{
    if (position >= text.size()) {
        return std::string();
    }
    const size_t end = text.find('\r', position);
    return text.substr(position, end == std::string::npos ? std::string::npos : end - position);
}

int decimalValue(const std::string& text)
{
    return static_cast<int>(clampedValue(text, 10, INT_MIN, INT_MAX));
}

long long hexValue(const std::string& text)
{
    // The 32-bit clamp means "FFFFFFFF" (4294967295) returns INT32_MAX.
    return clampedValue(text, 16, INT32_MIN, INT32_MAX);
}
