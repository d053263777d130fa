#pragma once
// Heap accounting of the benchmark: operator new and delete are replaced in
// the bench binary, and only the thread that switched tracking on is counted
// (the in-process servers and the clients' threads are not).

#include <cstdint>

namespace bench {

struct Heap_Usage {
    std::uint64_t allocations = 0; // operator new calls
    std::int64_t peakBytes = 0;    // most heap held above the starting point
    std::int64_t liveBytes = 0;    // heap held above the starting point now
};

// Starts counting on this thread from zero.
void startHeapTracking();
// Counts again on this thread, from where the last stop left off.
void resumeHeapTracking();
// Stops counting and answers what was counted since the start.
Heap_Usage stopHeapTracking();

} // namespace bench
