/*
 * Each check compiles its pattern only once, on its first call, into a function-local static.
 * Every check then matches through matchesBounded, which refuses over-long text before any regex
 * runs.
 */
#include "foundation/ws_patterns.h"

#include <regex>

namespace ws_patterns {

bool matchesBounded(const std::string& text, const std::regex& pattern)
{
    // Length is tested first, so 1025 characters fail without matching. regex_match requires the
    // whole text to match, not a part.
    return text.size() <= kMaxLength && std::regex_match(text, pattern);
}

bool matchesPointer(const std::string& text)
{
    static const std::regex pattern(kPointer);
    return matchesBounded(text, pattern);
}

bool matchesSettingValue(const std::string& text)
{
    static const std::regex pattern(kSettingValue);
    return matchesBounded(text, pattern);
}

bool matchesImageValue(const std::string& text)
{
    static const std::regex pattern(kImageValue);
    return matchesBounded(text, pattern);
}

bool matchesImagePath(const std::string& text)
{
    static const std::regex pattern(kImagePath);
    return matchesBounded(text, pattern);
}

} // namespace ws_patterns
