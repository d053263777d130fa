#pragma once
// Checks of the time and compression texts that cloud commands carry. Text
// longer than ws_patterns::kMaxLength fails unmatched (std::regex recurses
// per character and would overflow the worker's stack).

#include <string>

namespace command_patterns {

// ISO 8601 date and time, optional fraction of a second and trailing "Z".
constexpr const char* kIso8601 =
    "^(-?(?:[1-9][0-9]*)?[0-9]{4})-(1[0-2]|0[1-9])-(3[01]|0[1-9]|[12][0-9])T(2[0-3]|[01][0-9]):([0-5][0-9]):([0-5]["
    "0-9])(\\.[0-9]+)?(Z)?$";
constexpr const char* kCompression = "^(none|zlib)$";

bool matchesIso8601(const std::string& text);
bool matchesCompression(const std::string& text);

} // namespace command_patterns
