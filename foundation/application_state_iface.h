#pragma once
// The small JSON document that survives a restart of the service: when the run
// started, when it last saved its state, and the cloud commands not yet done.

#include <string>

class Application_State_Iface {
public:
    virtual ~Application_State_Iface() = default;
    // Stores the JSON text under key in memory; 0, or -1 when it is not JSON.
    virtual int setState(const std::string& key, const std::string& json) = 0;
    // Removes key from memory; 0, or -1 when there is no such member.
    virtual int eraseState(const std::string& key) = 0;
    // The member key of the state file as compact JSON; 0, or -1.
    virtual int getState(const std::string& key, std::string& out) = 0;
    // Drops everything in memory but the start time.
    virtual void discardState() = 0;
    // Stamps the check-in time and replaces the state file; 0, or -1.
    virtual int writeState() = 0;
    // Seconds from start to last check-in recorded in the state file, or -1.0.
    virtual double runTimeSeconds() = 0;
};
