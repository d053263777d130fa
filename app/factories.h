#pragma once
// The composition of the report pipeline, schedulers, publisher and helpers
// for start-up. Each factory keeps its objects as function-local statics that
// live until the process ends, and hands them to a builder that takes its
// dependencies (the builders are declared next to the classes they build).

#include "app/payload_cache.h"

// A cache of "{}" over the one diff of the process (largest text 100000 bytes).
Payload_Cache buildPayloadCache();
