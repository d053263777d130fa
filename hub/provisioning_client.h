#pragma once
// Registration of the device with the cloud's device provisioning service.
// Interfaces only; the TPM-backed implementation lives elsewhere. A
// provisioning client runs no callback after it has been destroyed.

#include <functional>
#include <memory>
#include <string>

enum class Prov_Result : int {
    OK = 0,
    INVALID_ARG = 1,
    SUCCESS = 2,
    MEMORY = 3,
    PARSING = 4,
    TRANSPORT = 5,
    INVALID_STATE = 6,
    DEV_AUTH_ERROR = 7,
    TIMEOUT = 8,
    KEY_ERROR = 9,
    ERROR = 10,
    HUB_NOT_SPECIFIED = 11,
    UNAUTHORIZED = 12,
    DISABLED = 13,
};

enum class Prov_Reg_Status : int {
    CONNECTED = 0,
    REGISTERING = 1,
    ASSIGNING = 2,
    ASSIGNED = 3,
    ERROR = 4,
    HUB_NOT_SPECIFIED = 5,
};

enum class Provisioning_Transport : int {
    AMQP = 0,
    HTTPS = 1,
};

enum class Secure_Device_Type : int {
    TPM = 1,
};

// Enumerator names as logged ("PROV_DEVICE_RESULT_OK"...); "NULL" outside.
const char* provResultName(int value);
const char* provRegStatusName(int value);

class Provisioning_Client_Iface {
public:
    // The service's answer: the hub and the device id assigned on OK.
    using Registered_Callback = std::function<void(Prov_Result result, const std::string& hubUri,
                                                   const std::string& deviceId)>;
    using Status_Callback = std::function<void(Prov_Reg_Status status)>;

    virtual ~Provisioning_Client_Iface() = default;
    // Starts the registration; the answer comes through the callbacks. OK when
    // it started.
    virtual Prov_Result registerDevice(Registered_Callback registered, Status_Callback status) = 0;
};

class Provisioning_Client_Factory_Iface {
public:
    virtual ~Provisioning_Client_Factory_Iface() = default;
    // Prepares the device's security module; 0 on success.
    virtual int securityInit(Secure_Device_Type type) = 0;
    virtual void securityDeinit() = 0;
    // A client for one ID scope, or null when it cannot be created.
    virtual std::unique_ptr<Provisioning_Client_Iface> create(const std::string& globalEndpoint,
                                                              const std::string& idScope,
                                                              Provisioning_Transport transport) = 0;
};
