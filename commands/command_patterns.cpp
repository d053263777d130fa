/*
 * Each check compiles its pattern once, on its first call, and leaves matching to
 * ws_patterns::matchesBounded, which holds the length bound.
 */
#include "commands/command_patterns.h"

#include <regex>

#include "foundation/ws_patterns.h"

namespace command_patterns {

bool matchesIso8601(const std::string& text)
{
    static const std::regex pattern(kIso8601);
    return ws_patterns::matchesBounded(text, pattern);
}

bool matchesCompression(const std::string& text)
{
    static const std::regex pattern(kCompression);
    return ws_patterns::matchesBounded(text, pattern);
}

} // namespace command_patterns
