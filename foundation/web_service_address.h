#pragma once
// Where the machine's local web service listens. Classes that build their own
// client take it as an argument, so tests can point them at their own server.

#include <string>

#include "foundation/platform.h"

struct Web_Service_Address {
    std::string host = platform::kWebServiceHost;
    int port = platform::kWebServicePort;
};
