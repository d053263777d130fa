#pragma once
// What the device-twin tests of the cloud object share: the machine's settings
// as the web service serves them, and a twin report with a fixed text.

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/report_steps.h"

inline const nlohmann::json kTwinMachine = {
    {"General", {{"Model", "X1"}}}, {"Telemetry", {{"EventTimestampFormatUTC", "true"}, {"Period", 60}}}};

class Fixed_Generator : public Report_Generator_Iface {
public:
    std::string generate(int& status) override
    {
        status = 0;
        return text;
    }
    std::string text;
};
