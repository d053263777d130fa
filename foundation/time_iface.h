#pragma once
// The three forms in which the service tells time: seconds from a clock, a
// deadline test, and a timestamp text for documents.

#include <ctime>
#include <string>

class Time_Source_Iface {
public:
    virtual ~Time_Source_Iface() = default;
    // Whole seconds of the clock.
    virtual time_t getSeconds() = 0;
};

class Expiry_Iface {
public:
    virtual ~Expiry_Iface() = default;
    // True once the clock has reached deadlineSeconds.
    virtual bool isExpired(int deadlineSeconds) = 0;
};

class Current_Time_Iface {
public:
    virtual ~Current_Time_Iface() = default;
    // The current time as text; empty when it cannot be formatted.
    virtual std::string getTimestamp() = 0;
};
