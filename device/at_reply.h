#pragma once
// Small, bounds-checked helpers for reading modem replies: fields split at
// commas, the text of one line, and numbers converted as atoi/strtol would,
// but without undefined behaviour on overflow.

#include <string>
#include <vector>

// The text split at every separator; empty fields are kept.
std::vector<std::string> splitReply(const std::string& text, char separator);

// One line per token, "<index>) <token>\n", for the debug log.
std::string listTokens(const std::vector<std::string>& tokens);

// The text from position up to the next carriage return (or the end); empty
// when position lies beyond the text.
std::string lineFrom(const std::string& text, size_t position);

// Leading blanks skipped, optional sign, then decimal digits; 0 when there is
// no number; clamped to the range of int.
int decimalValue(const std::string& text);

// As decimalValue, in base 16, clamped to the range of a 32-bit long (the
// board's strtol), so results are the same on every platform.
long long hexValue(const std::string& text);
