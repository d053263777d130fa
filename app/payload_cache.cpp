/*
 * Holds a cache text, copied in and out by value, together with a diff pointer that it does not
 * own.
 */
#include "app/payload_cache.h"

Payload_Cache::Payload_Cache(const std::string& cache, Diff_Iface* diff)
    : cache_(cache), diff_(diff)
{
}

void Payload_Cache::setCache(const std::string& cache)
{
    cache_ = cache;
}

std::string Payload_Cache::getCache() const
{
    return cache_;
}

Diff_Iface* Payload_Cache::getDiff() const
{
    return diff_;
}
