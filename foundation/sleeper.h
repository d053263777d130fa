#pragma once
// Every sleep and poll of the service goes through a sleeper, so tests can run
// waits and retry loops without spending real time.

#include <chrono>

class Sleeper_Iface {
public:
    virtual ~Sleeper_Iface() = default;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

class Thread_Sleeper : public Sleeper_Iface {
public:
    void sleepFor(std::chrono::milliseconds duration) override;
};

// The process-wide production sleeper.
Sleeper_Iface& defaultSleeper();
