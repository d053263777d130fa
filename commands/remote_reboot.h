#pragma once
// "REMOTE_REBOOT": inside the time window the command gives, tells each named
// image module of the machine, through the local web service, to reboot.

#include <cstdint>
#include <string>

#include "commands/command_environment.h"

std::string runRemoteRebootCommand(const std::string& message, const Command_Environment& environment);

// A window bound "YYYY-MM-DDTHH:MM:SS[.fff][Z]" as seconds since the epoch,
// taken as UTC and counted in 64 bits. A read that stops early (at a fraction
// or a missing "Z") keeps the fields read so far.
std::int64_t rebootBoundSeconds(const std::string& text);
