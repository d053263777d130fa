#pragma once
// What the command handlers reach outside the process, in one place so tests
// can point them at their own servers, directories and clocks. The defaults
// are the board's.

#include <cstdint>
#include <string>

#include "foundation/curl_data_transfer.h"
#include "foundation/platform.h"
#include "foundation/time_iface.h"
#include "foundation/web_service_address.h"

struct Command_Environment {
    // The machine's local web service (parameters, images, histograms, timestamps).
    Web_Service_Address webService;
    // Where temp files and upload archives are made.
    std::string tempDirectory = platform::kTempDirectory;
    // Where the machine's user-interface logs are read.
    std::string logDirectory = platform::kLogDirectory;
    // The wall clock of the reboot window; null means the system clock. Not owned.
    Time_Source_Iface* wallClock = nullptr;
    // Limits of the HTTP clients the handlers make per call.
    Curl_Timeouts transfers;
};

// Seconds of the environment's wall clock (the system clock when none is set), in 64 bits.
std::int64_t wallClockSeconds(const Command_Environment& environment);
