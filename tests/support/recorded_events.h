#pragma once
// Recorded events as the machine's web service lists them, with the variety
// of real ones (UUIDs, timestamps, values), so that they compress as real
// events do (about 4.5 times).

#include <cstddef>

#include <nlohmann/json.hpp>

// count inactive events of about 300 bytes each, the same for the same seed.
nlohmann::json recordedEvents(std::size_t count, unsigned seed);
