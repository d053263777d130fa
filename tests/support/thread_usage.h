#pragma once
// CPU time and wake-ups of this process's threads of one name, read from
// /proc: what a waiting thread costs.

#include <chrono>
#include <string>

struct Thread_Usage {
    int threads = 0;
    std::chrono::milliseconds cpu{0};
    long wakeups = 0; // voluntary context switches
};

// The threads named name, summed.
Thread_Usage threadUsage(const std::string& name);
