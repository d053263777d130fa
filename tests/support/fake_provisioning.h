#pragma once
// A scriptable provisioning service: per ID scope it answers OK with a device
// id, refuses, or never answers. Registration is synchronous: the callbacks run
// inside registerDevice, so none can run after the client is destroyed.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hub/provisioning_client.h"

class Fake_Provisioning : public Provisioning_Client_Factory_Iface {
public:
    struct Answer {
        enum class Kind { OK, REFUSE, NONE };
        Kind kind = Kind::OK;
        Prov_Result result = Prov_Result::OK;
        std::string hubUri = "fake-hub.example.net";
        std::string deviceId = "fake-device";
    };
    static Answer ok(const std::string& deviceId,
                     const std::string& hubUri = "fake-hub.example.net");
    static Answer refuse(Prov_Result result = Prov_Result::UNAUTHORIZED);
    static Answer never();

    struct Create_Call {
        std::string globalEndpoint;
        std::string idScope;
        Provisioning_Transport transport;
    };

    // The answer for every scope without one of its own (OK by default).
    void setAnswer(const Answer& answer);
    void setAnswerFor(const std::string& idScope, const Answer& answer);
    void failNextCreate();
    void failSecurityInit(int result = -1);

    int securityInit(Secure_Device_Type type) override;
    void securityDeinit() override;
    std::unique_ptr<Provisioning_Client_Iface> create(const std::string& globalEndpoint,
                                                      const std::string& idScope,
                                                      Provisioning_Transport transport) override;

    std::vector<Create_Call> creations() const;
    // ID scopes of the registrations started, in order.
    std::vector<std::string> registrations() const;
    int securityInits() const;
    int securityDeinits() const;

private:
    friend class Fake_Provisioning_Client;
    Answer answerFor(const std::string& idScope);
    void recordRegistration(const std::string& idScope);

    mutable std::mutex mutex_;
    Answer answer_;
    std::map<std::string, Answer> answers_;
    bool failNextCreate_ = false;
    int securityInitResult_ = 0;
    std::vector<Create_Call> creations_;
    std::vector<std::string> registrations_;
    int securityInits_ = 0;
    int securityDeinits_ = 0;
};
