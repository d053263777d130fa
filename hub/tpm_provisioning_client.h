#pragma once
// Registers the device with the provisioning service over HTTPS, proving its
// identity with the TPM: the service seals a key to the TPM's endorsement and
// storage keys, the device imports it and signs its requests with it, and the
// key of the assignment stays in the TPM as the device's hub key.
//
// The registration runs on a thread of the client. Destroying the client
// cancels it at once (the request in flight included) and joins the thread;
// no callback runs after the destructor returns.

#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "hub/https_exchange.h"
#include "hub/provisioning_client.h"
#include "hub/tpm_keys.h"

class Tpm_Provisioning_Client : public Provisioning_Client_Iface {
public:
    Tpm_Provisioning_Client(Tpm_Keys& keys, const Provisioning_Settings& settings,
                            std::string globalEndpoint, std::string idScope);
    ~Tpm_Provisioning_Client() override;

    // INVALID_ARG without a registered callback, INVALID_STATE when a
    // registration was started already.
    Prov_Result registerDevice(Registered_Callback registered, Status_Callback status) override;

private:
    // Where the exchange stands: the next request, and what it brought so far.
    struct Exchange_State {
        bool polling = false;
        std::string operationId;
        bool assigningReported = false;
        std::string hubUri;
        std::string deviceId;
    };

    void run(Registered_Callback registered);
    Prov_Result registration(Exchange_State& state);
    Prov_Result answerChallenge(const Https_Response& response);
    // A definite result, or SUCCESS to go on with the next request.
    Prov_Result interpret(const Https_Response& response, Exchange_State& state);
    Prov_Result acceptAssignment(const nlohmann::json& document, Exchange_State& state);
    bool waitBeforeNext(const Https_Response& response);
    void reportStatus(Prov_Reg_Status status);

    Tpm_Keys& keys_;
    const Provisioning_Settings settings_;
    const std::string globalEndpoint_;
    const std::string idScope_;
    Https_Exchange exchange_;
    Status_Callback status_;
    std::string registrationId_;
    std::string body_;
    std::string token_;
    bool registeringReported_ = false;
    std::thread thread_;
};
