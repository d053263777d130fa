/*
 * Plays the provisioning service for tests: Fake_Provisioning is the factory and records
 * creations, registrations and security init and deinit calls, while each client it creates keeps
 * a reference to it and its id scope. registerDevice answers synchronously on the caller's thread
 * with the answer set for its scope, else the default one, so the service must outlive its
 * clients.
 */
#include "tests/support/fake_provisioning.h"

class Fake_Provisioning_Client : public Provisioning_Client_Iface {
public:
    Fake_Provisioning_Client(Fake_Provisioning& service, std::string idScope)
        : service_(service), idScope_(std::move(idScope))
    {
    }

    // Always returns OK; the outcome comes through the callbacks, CONNECTED then ASSIGNING; NONE
    // stops after CONNECTED and never calls registered, and a refusal passes its result with empty
    // hub and device id.
    Prov_Result registerDevice(Registered_Callback registered, Status_Callback status) override
    {
        // Recorded before the answer is chosen, so a never() answer still counts as a
        // registration.
        service_.recordRegistration(idScope_);
        const Fake_Provisioning::Answer answer = service_.answerFor(idScope_);
        if (status) status(Prov_Reg_Status::CONNECTED);
        if (answer.kind == Fake_Provisioning::Answer::Kind::NONE) {
            return Prov_Result::OK;
        }
        if (status) status(Prov_Reg_Status::ASSIGNING);
        if (registered) {
            if (answer.kind == Fake_Provisioning::Answer::Kind::OK) {
                registered(Prov_Result::OK, answer.hubUri, answer.deviceId);
            } else {
                registered(answer.result, "", "");
            }
        }
        return Prov_Result::OK;
    }

private:
    Fake_Provisioning& service_;
    const std::string idScope_;
};

Fake_Provisioning::Answer Fake_Provisioning::ok(const std::string& deviceId,
                                                const std::string& hubUri)
{
    Answer answer;
    answer.deviceId = deviceId;
    answer.hubUri = hubUri;
    return answer;
}

Fake_Provisioning::Answer Fake_Provisioning::refuse(Prov_Result result)
{
    Answer answer;
    answer.kind = Answer::Kind::REFUSE;
    answer.result = result;
    return answer;
}

Fake_Provisioning::Answer Fake_Provisioning::never()
{
    Answer answer;
    answer.kind = Answer::Kind::NONE;
    return answer;
}

void Fake_Provisioning::setAnswer(const Answer& answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
}

void Fake_Provisioning::setAnswerFor(const std::string& idScope, const Answer& answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[idScope] = answer;
}

void Fake_Provisioning::failNextCreate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    failNextCreate_ = true;
}

void Fake_Provisioning::failSecurityInit(int result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    securityInitResult_ = result;
}

int Fake_Provisioning::securityInit(Secure_Device_Type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++securityInits_;
    return securityInitResult_;
}

void Fake_Provisioning::securityDeinit()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++securityDeinits_;
}

std::unique_ptr<Provisioning_Client_Iface> Fake_Provisioning::create(
    const std::string& globalEndpoint, const std::string& idScope, Provisioning_Transport transport)
{
    // Every call is recorded, including one that the one-shot failNextCreate turns into null.
    std::lock_guard<std::mutex> lock(mutex_);
    creations_.push_back({globalEndpoint, idScope, transport});
    if (failNextCreate_) {
        failNextCreate_ = false;
        return nullptr;
    }
    return std::make_unique<Fake_Provisioning_Client>(*this, idScope);
}

std::vector<Fake_Provisioning::Create_Call> Fake_Provisioning::creations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return creations_;
}

std::vector<std::string> Fake_Provisioning::registrations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

int Fake_Provisioning::securityInits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return securityInits_;
}

int Fake_Provisioning::securityDeinits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return securityDeinits_;
}

Fake_Provisioning::Answer Fake_Provisioning::answerFor(const std::string& idScope)
{
    // A per-scope answer from setAnswerFor overrides the default from setAnswer; a copy is
    // returned so registerDevice uses it unlocked.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = answers_.find(idScope);
    return found != answers_.end() ? found->second : answer_;
}

void Fake_Provisioning::recordRegistration(const std::string& idScope)
{
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_.push_back(idScope);
}
