/*
 * Replaces the global operator new and delete so that allocations and releases on a thread whose
 * tracking flag is set update thread-local counts of calls, live bytes and peak bytes. The start,
 * resume and stop functions set or clear that flag and read the counts. Every replacement goes
 * through one allocate and one release helper, so array and nothrow forms are counted alike.
 */
#include "bench/bench_allocations.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local bool tracking = false;
thread_local std::uint64_t allocations = 0;
thread_local std::int64_t liveBytes = 0;
thread_local std::int64_t peakBytes = 0;

void* allocate(std::size_t size)
{
    // A zero-byte request asks malloc for one byte, so a size of zero does not come back as null,
    // which operator new would treat as failure.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory != nullptr && tracking) {
        ++allocations;
        // Bytes are counted by malloc_usable_size, the size of the block malloc handed out, so
        // release subtracts the same amount for the same pointer. A block allocated before
        // tracking and freed during it subtracts bytes never added, which is why liveBytes is
        // signed.
        liveBytes += static_cast<std::int64_t>(malloc_usable_size(memory));
        peakBytes = std::max(peakBytes, liveBytes);
    }
    return memory;
}

void release(void* memory)
{
    if (memory != nullptr && tracking) {
        liveBytes -= static_cast<std::int64_t>(malloc_usable_size(memory));
    }
    std::free(memory);
}

} // namespace

namespace bench {

void startHeapTracking()
{
    allocations = 0;
    liveBytes = 0;
    peakBytes = 0;
    tracking = true;
}

void resumeHeapTracking()
{
    tracking = true;
}

Heap_Usage stopHeapTracking()
{
    tracking = false;
    return {allocations, peakBytes, liveBytes};
}

} // namespace bench

void* operator new(std::size_t size)
{
    void* memory = allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* memory) noexcept
{
    release(memory);
}

void operator delete[](void* memory) noexcept
{
    release(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    release(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    release(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}
