#pragma once
// The service's version and its answers to "-v" and "-h".

#include <ostream>
#include <string>

// "0.6.16.236": major, minor, patch and build.
std::string versionText();

// Looks at every word of the command line in order; the first "-v" or "-h"
// prints its text to out and returns true (the process then exits 0).
bool answerCommandLine(int argc, const char* const* argv, std::ostream& out);
