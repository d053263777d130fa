#pragma once
// Number parsing for settings that must fit a 32-bit long on every target:
// long is 64 bits on the build machine and 32 bits on the board, so the range
// is checked explicitly instead of relying on std::stol.

#include <string>

// As std::stol in base 10 (leading blanks skipped, parsing stops at the first
// character that is not part of the number), and throws std::out_of_range
// ("stol") for a number outside [-2147483648, 2147483647].
long stolInt32(const std::string& text);
