#pragma once
// Registering the device for one ID scope with the cloud's provisioning service.

#include <string>

class Register_TPM_Iface {
public:
    virtual ~Register_TPM_Iface() = default;
    // 0 registered, -1 not.
    virtual int registerDevice(std::string idScope) = 0;
};
