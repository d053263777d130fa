#pragma once
// Keeps only what changed between a new report and a cached one, and merges
// reports into a size-limited cache. Only top-level members are compared.

#include <cstdint>
#include <string>

class Diff_Iface {
public:
    virtual ~Diff_Iface() = default;
    // out = the members of newReport that differ from cachedReport; 0 or -1.
    virtual int diff(const std::string& newReport, const std::string& cachedReport,
                     std::string& out) = 0;
    // out = cache with the members of update merged in; 0 or -1. update and
    // cache are replaced by "{}" when they are too large.
    virtual int updateCache(std::string& update, std::string& cache, std::string& out) = 0;
};

class Payload_Diff : public Diff_Iface {
public:
    // maxSize: largest text (in bytes) that may enter or stay in the cache.
    explicit Payload_Diff(std::uint32_t maxSize);

    int diff(const std::string& newReport, const std::string& cachedReport,
             std::string& out) override;
    int updateCache(std::string& update, std::string& cache, std::string& out) override;

private:
    std::uint32_t maxSize_;
};
