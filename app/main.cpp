// The telemetry service's entry point.

#include <iostream>

#include "app/version.h"

int main(int argc, char** argv)
{
    if (answerCommandLine(argc, argv, std::cout)) {
        return 0;
    }
    // Start-up of the service proper is composed here as its pieces land.
    return 0;
}
