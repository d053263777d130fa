#include "foundation/ws_patterns.h"

#include <regex>

namespace ws_patterns {

namespace {

bool matches(const std::string& text, const std::regex& pattern)
{
    return text.size() <= kMaxLength && std::regex_match(text, pattern);
}

} // namespace

bool matchesPointer(const std::string& text)
{
    static const std::regex pattern(kPointer);
    return matches(text, pattern);
}

bool matchesSettingValue(const std::string& text)
{
    static const std::regex pattern(kSettingValue);
    return matches(text, pattern);
}

bool matchesImageValue(const std::string& text)
{
    static const std::regex pattern(kImageValue);
    return matches(text, pattern);
}

} // namespace ws_patterns
