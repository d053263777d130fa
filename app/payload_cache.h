#pragma once
// A cache text beside the diff that works on it.

#include <string>

#include "app/payload_diff.h"

class Payload_Cache {
public:
    Payload_Cache(const std::string& cache, Diff_Iface* diff);

    void setCache(const std::string& cache);
    std::string getCache() const;
    Diff_Iface* getDiff() const;

private:
    std::string cache_;
    Diff_Iface* diff_; // not owned
};
