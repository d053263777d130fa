#pragma once
// The one way to talk to the cellular modem: one AT command, one reply.

#include <string>

class AT_Drv_Iface {
public:
    virtual ~AT_Drv_Iface() = default;
    // Writes the command as given (the caller ends it with "\r") and puts the
    // modem's whole reply, up to its final result code, into reply. Returns 0
    // when a reply was read, -1 on failure.
    virtual int sendCommand(std::string command, std::string& reply) = 0;
};
