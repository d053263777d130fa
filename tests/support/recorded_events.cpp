/*
 * Builds arrays of event objects from a seeded mt19937: recordedEvents seeds one generator and
 * recordedEvent draws each field from it in turn, so the same count and seed give the same array.
 */
#include "tests/support/recorded_events.h"

#include <cstdio>
#include <random>
#include <string>

using nlohmann::json;

namespace {

json recordedEvent(std::mt19937& random)
{
    static const char* names[] = {"Hydraulic pressure low", "Door open", "Coolant temperature high",
                                  "Filter clogged", "Emergency stop pressed", "Battery voltage low"};
    static const char* components[] = {"Pump 2", "Cab", "Engine", "Main valve", "Boom", "Power unit"};
    // Maps a 32-bit draw into 0 to range-1 by remainder; for example, draw(6) picks one of the six
    // names or components.
    const auto draw = [&random](unsigned range) { return static_cast<unsigned>(random() % range); };
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%08x-%04x-%04x-%04x-%08x%04x", draw(0xffffffffu), draw(0x10000),
                  draw(0x10000), draw(0x10000), draw(0xffffffffu), draw(0x10000));
    char timestamp[32];
    std::snprintf(timestamp, sizeof timestamp, "2026-03-%02uT%02u:%02u:%02uZ", 1 + draw(28), draw(24), draw(60),
                  draw(60));
    // One kind sets name, severity and unit together: kind 0 gives the first name, Warning and
    // bar; kind 3 gives the fourth name, Fault and bar.
    const unsigned kind = draw(6);
    // Numbers are scaled draws: Code from 1000 to 9999, Value from 0 to 9999.999, and Latitude
    // from -90 up to just under 90.
    return {{"UUID", uuid},
            {"Name", names[kind]},
            {"Code", 1000 + static_cast<int>(draw(9000))},
            {"IsActive", false},
            {"Severity", kind % 2 == 0 ? "Warning" : "Fault"},
            {"Timestamp", timestamp},
            {"Value", static_cast<double>(draw(10000000)) / 1000.0},
            {"Unit", kind % 3 == 0 ? "bar" : "degC"},
            {"Component", components[draw(6)]},
            {"Controller", "C" + std::to_string(draw(8))},
            {"OperatingHours", static_cast<double>(draw(200000)) / 10.0},
            {"Latitude", static_cast<double>(draw(180000000)) / 1e6 - 90.0},
            {"Longitude", static_cast<double>(draw(360000000)) / 1e6 - 180.0}};
}

} // namespace

json recordedEvents(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    json events = json::array();
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back(recordedEvent(random));
    }
    return events;
}
