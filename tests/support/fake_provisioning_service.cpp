/*
 * Runs an HTTPS server on its own thread that plays the provisioning service's TPM attestation
 * exchange. A register PUT without Authorization gets a 401 carrying a random registration key
 * sealed to the device's endorsement and storage root keys. The same PUT signed with a token under
 * that key gets a 202 operation, and GETs on that operation answer "assigning" once and then give
 * the scripted outcome, with a fresh hub key sealed the same way. All shared state sits behind
 * mutex_, which each handler and accessor takes, and the scope's script is read when its register
 * request arrives. A pre-routing handler can answer queued statuses before any route runs.
 */
#include "tests/support/fake_provisioning_service.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "foundation/base64.h"
#include "hub/hub_topics.h"
#include "hub/tpm_keys.h"
#include "tests/support/sas_token_check.h"
#include "tests/support/tpm_key_sealer.h"

// One device's registration, shared by registrationsById_ and operations_. endorsementKey and
// storageRootKey hold the Base64-decoded TPM keys, registrationKey holds the raw challenge key its
// tokens must be signed with, script is the scope's script as it stood at the register request,
// and polls counts the authorized polls of its operation.
struct Fake_Provisioning_Service::Registration {
    std::string idScope;
    std::string registrationId;
    std::string endorsementKey;
    std::string storageRootKey;
    std::string registrationKey;
    Script script;
    int polls = 0;
};

namespace {

// Draws 32 bytes from OpenSSL's random generator for a challenge or hub key; a failed draw throws
// instead of returning unfilled bytes.
std::string randomKey()
{
    std::string key(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return key;
}


// Every JSON reply goes through here, so all of them carry the UTF-8 JSON content type.
void answer(httplib::Response& response, int status, const nlohmann::json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json; charset=utf-8");
}

// Gives a pointer to the string stored under key, or null when document is not an object, lacks
// key or holds a non-string there; the pointer lives only as long as document.
const std::string* stringAt(const nlohmann::json& document, const char* key)
{
    if (!document.is_object()) return nullptr;
    const auto found = document.find(key);
    return found != document.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                          : nullptr;
}

// cpp-httplib hands header values over percent-decoded: encode the token's
// resource and signature again, as they travelled.
std::string reencodedToken(const std::string& decoded)
{
    // Only SAS tokens are rebuilt; any other header value comes back as received. For example,
    // "SharedAccessSignature sr=s/registrations/r&sig=a+b=&se=9&skn=registration" returns with the
    // sr and sig values passed through urlEncode, se and skn copied unchanged, and the pieces
    // rejoined with '&' in their order.
    const std::string prefix = "SharedAccessSignature ";
    if (decoded.compare(0, prefix.size(), prefix) != 0) return decoded;
    std::string token = prefix;
    std::size_t start = prefix.size();
    // The <= lets the piece after the last '&' be taken; end is then size(), so start becomes
    // size()+1 and the loop ends.
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('&', start);
        if (end == std::string::npos) end = decoded.size();
        const std::string piece = decoded.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        const std::string name = piece.substr(0, equals);
        if (token.size() > prefix.size()) token += '&';
        // A piece without '=' or with another name is kept whole.
        token += equals == std::string::npos || (name != "sr" && name != "sig")
                     ? piece
                     : name + "=" + urlEncode(piece.substr(equals + 1));
        start = end + 1;
    }
    return token;
}

} // namespace

// Only deviceId and hub are set; kind keeps its default, ASSIGNED.
Fake_Provisioning_Service::Script Fake_Provisioning_Service::assigned(const std::string& deviceId,
                                                                      const std::string& hub)
{
    Script script;
    script.deviceId = deviceId;
    script.hub = hub;
    return script;
}

Fake_Provisioning_Service::Script Fake_Provisioning_Service::refused()
{
    Script script;
    script.kind = Script::Kind::UNAUTHORIZED;
    return script;
}

Fake_Provisioning_Service::Script Fake_Provisioning_Service::disabled()
{
    Script script;
    script.kind = Script::Kind::DISABLED;
    return script;
}

Fake_Provisioning_Service::Script Fake_Provisioning_Service::neverAnswers()
{
    Script script;
    script.kind = Script::Kind::NO_ANSWER;
    return script;
}

Fake_Provisioning_Service::Script Fake_Provisioning_Service::corruptChallenge()
{
    Script script;
    script.kind = Script::Kind::CORRUPT_CHALLENGE;
    return script;
}

Fake_Provisioning_Service::Fake_Provisioning_Service() : Fake_Provisioning_Service(Options()) {}

Fake_Provisioning_Service::Fake_Provisioning_Service(Options options) : options_(std::move(options))
{
    // Without a certificate file the service makes its own test CA and a server certificate for
    // host, and points all three file options at them.
    if (options_.certFile.empty()) {
        certificates_ = std::make_unique<Test_Certificates>(std::vector<std::string>{options_.host});
        options_.certFile = certificates_->serverCertFile();
        options_.keyFile = certificates_->serverKeyFile();
        options_.caFile = certificates_->caFile();
    }
    server_ = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(),
                                                   options_.keyFile.c_str());
    if (!server_->is_valid()) {
        throw std::runtime_error("fake provisioning service: unusable certificate or key");
    }
    // An idle connection stays open long enough for the device to answer the
    // challenge over a slow cellular link on a busy machine (the TPM's work and
    // a round trip), as a real service's does: closed sooner, it crosses the
    // device's next request, which then gets no answer. Stopping waits at most
    // this long for a client that keeps a connection idle.
    server_->set_keep_alive_timeout(10);
    // Routes are registered before binding and listening, so no request can reach a server that
    // has no handlers.
    routes();
    // Port 0 takes whatever free port bind_to_any_port returns; a failed bind leaves port_ at 0 or
    // negative, and the check below turns that into an exception.
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.bindAddress);
    } else if (server_->bind_to_port(options_.bindAddress, options_.port)) {
        port_ = options_.port;
    }
    if (port_ <= 0) {
        throw std::runtime_error("fake provisioning service cannot bind to " +
                                 options_.bindAddress);
    }
    // listen_after_bind blocks on its own thread; the loop waits until the server is running, so a
    // test can connect as soon as the constructor returns.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Fake_Provisioning_Service::~Fake_Provisioning_Service()
{
    {
        // Held requests are released before the server stops, so no handler is still parked in
        // holdUntilStopped when stop() and join() run; each held request then answers 503.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    server_->stop();
    thread_.join();
}

void Fake_Provisioning_Service::routes()
{
    // Runs before routing for every request, so requests_ counts all of them. While
    // answerNextWith() statuses remain, each request takes the next one and is never routed; for
    // example, 429 gives {"errorCode": 429000, ...} with Retry-After: 1. With none left, the
    // request falls through to the routes below.
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_;
        if (nextAnswers_.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        const int status = nextAnswers_.front();
        nextAnswers_.pop_front();
        if (status == 429) {
            response.set_header("Retry-After", "1");
        }
        answer(response, status, {{"errorCode", status * 1000}, {"message", "try again later"}});
        return httplib::Server::HandlerResponse::Handled;
    });
    // The captured groups are the ID scope, the registration ID and, for polls, the operation ID;
    // the handlers read them from request.matches.
    server_->Put(R"(/([^/]+)/registrations/([^/]+)/register)",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     onRegister(request, response);
                 });
    server_->Get(R"(/([^/]+)/registrations/([^/]+)/operations/([^/]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     onPoll(request, response);
                 });
}

void Fake_Provisioning_Service::setScript(const Script& script)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = script;
}

void Fake_Provisioning_Service::setScript(const std::string& idScope, const Script& script)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[idScope] = script;
}

void Fake_Provisioning_Service::answerNextWith(const std::vector<int>& statuses)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any statuses still queued instead of appending to them.
    nextAnswers_.assign(statuses.begin(), statuses.end());
}

std::size_t Fake_Provisioning_Service::scriptedAnswersLeft() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nextAnswers_.size();
}

// Does not lock, so callers must hold mutex_. A scope with its own script wins over the default
// script_.
Fake_Provisioning_Service::Script Fake_Provisioning_Service::scriptFor(
    const std::string& idScope) const
{
    const auto found = scripts_.find(idScope);
    return found != scripts_.end() ? found->second : script_;
}

Provisioning_Settings Fake_Provisioning_Service::clientSettings() const
{
    Provisioning_Settings settings;
    settings.connectTo = options_.host + ":443:" + options_.bindAddress + ":" +
                         std::to_string(port_);
    settings.caFile = options_.caFile;
    settings.pollWait = std::chrono::milliseconds(50);
    return settings;
}

int Fake_Provisioning_Service::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> Fake_Provisioning_Service::registrations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return registrationScopes_;
}

std::map<std::string, std::string> Fake_Provisioning_Service::deviceKeys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceKeys_;
}

std::string Fake_Provisioning_Service::lastRefusal() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRefusal_;
}

std::string Fake_Provisioning_Service::hubTokenProblem(const std::string& token,
                                                       const std::string& hub,
                                                       const std::string& deviceId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only keys from completed assignments are known; the token must be signed for
    // hub/devices/deviceId with the last key issued to deviceId.
    const auto key = deviceKeys_.find(deviceId);
    if (key == deviceKeys_.end()) return "no key was issued to " + deviceId;
    return sasTokenProblem(token, hub + "/devices/" + deviceId, key->second, std::time(nullptr));
}

void Fake_Provisioning_Service::holdUntilStopped()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wakeups and a notification sent before the wait began.
    stopped_.wait(lock, [this] { return stopping_; });
}

bool Fake_Provisioning_Service::tokenValid(const httplib::Request& request,
                                           const Registration& registration)
{
    // The token must name resource idScope/registrations/registrationId and key "registration",
    // and be signed with the challenge key. Callers hold mutex_, which guards lastRefusal_.
    const std::string problem = sasTokenProblem(
        reencodedToken(request.get_header_value("Authorization")),
        registration.idScope + "/registrations/" + registration.registrationId,
        registration.registrationKey, std::time(nullptr), "registration");
    if (!problem.empty()) lastRefusal_ = problem;
    return problem.empty();
}

void Fake_Provisioning_Service::onRegister(const httplib::Request& request,
                                           httplib::Response& response)
{
    const std::string idScope = request.matches[1];
    const std::string registrationId = request.matches[2];
    Script script;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The script is copied under the lock and used without it, so a later setScript does not
        // change how this request is treated.
        script = scriptFor(idScope);
    }
    // A held request occupies one server thread until the service stops, and then answers 503.
    if (script.kind == Script::Kind::NO_ANSWER) {
        holdUntilStopped();
        answer(response, 503, {{"message", "stopping"}});
        return;
    }
    // Parsing without exceptions turns bad JSON into a discarded value, which stringAt treats as
    // not an object, so a malformed body ends in the 400 below.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const std::string* bodyId = stringAt(body, "registrationId");
    // contains() is checked first because the const operator[] requires the key to exist.
    const std::string* ek = body.is_object() && body.contains("tpm")
                                ? stringAt(body["tpm"], "endorsementKey")
                                : nullptr;
    const std::string* srk = body.is_object() && body.contains("tpm")
                                 ? stringAt(body["tpm"], "storageRootKey")
                                 : nullptr;
    auto registration = std::make_shared<Registration>();
    // A register request is accepted only if it has an api-version query parameter, a body
    // registrationId equal to the path's, both TPM keys in valid Base64, and a registration ID
    // that is the unpadded lowercase Base32 of the endorsement key's SHA-256. Any failure answers
    // 400 without recording a registration.
    if (!request.has_param("api-version") || bodyId == nullptr || *bodyId != registrationId ||
        ek == nullptr || srk == nullptr || !base64Decode(*ek, registration->endorsementKey) ||
        !base64Decode(*srk, registration->storageRootKey) ||
        base32LowerNoPadding(sha256(registration->endorsementKey)) != registrationId) {
        answer(response, 400, {{"errorCode", 400004}, {"message", "malformed registration"}});
        return;
    }
    registration->idScope = idScope;
    registration->registrationId = registrationId;
    registration->script = script;

    // From here on the lock is held, covering the challenge sealing and the updates to
    // registrationsById_, registrationScopes_ and operations_.
    std::lock_guard<std::mutex> lock(mutex_);
    // An unsigned request starts or restarts the registration. A repeated one replaces the stored
    // registration and its key, so only a token under the newest challenge passes.
    if (!request.has_header("Authorization")) {
        // The challenge: a registration key only this device's TPM can import.
        registration->registrationKey = randomKey();
        std::string sealed = sealKeyForTpm(registration->endorsementKey,
                                           registration->storageRootKey,
                                           registration->registrationKey);
        // Flipping bit 0x40 of the byte a third of the way in (byte 100 of 300, for example)
        // spoils the sealed blob while keeping its length.
        if (script.kind == Script::Kind::CORRUPT_CHALLENGE) {
            sealed[sealed.size() / 3] = static_cast<char>(sealed[sealed.size() / 3] ^ 0x40);
        }
        registrationsById_[idScope + "/" + registrationId] = registration;
        registrationScopes_.push_back(idScope);
        answer(response, 401,
               {{"authenticationKey", base64Encode(sealed)},
                {"keyName", "registration"},
                {"message", "Authorization required, resend request using supplied key"}});
        return;
    }
    // A signed request needs a challenge issued earlier for the same scope and registration ID, a
    // valid token, and a script that does not refuse. A refusal by script overwrites the token
    // check's reason in lastRefusal_.
    const auto known = registrationsById_.find(idScope + "/" + registrationId);
    if (known == registrationsById_.end() || !tokenValid(request, *known->second) ||
        script.kind == Script::Kind::UNAUTHORIZED) {
        if (script.kind == Script::Kind::UNAUTHORIZED) lastRefusal_ = "refused by script";
        answer(response, 401, {{"errorCode", 401002}, {"message", "Unauthorized"}});
        return;
    }
    // Operation IDs count up from op-1 across all scopes. The operation shares the registration
    // object, so polls see its key and script.
    const std::string operationId = "op-" + std::to_string(nextOperation_++);
    operations_[operationId] = known->second;
    response.set_header("Retry-After", "0");
    answer(response, 202, {{"operationId", operationId}, {"status", "assigning"}});
}

void Fake_Provisioning_Service::onPoll(const httplib::Request& request, httplib::Response& response)
{
    const std::string operationId = request.matches[3];
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = operations_.find(operationId);
    if (found == operations_.end()) {
        answer(response, 404, {{"errorCode", 404201}, {"message", "no such operation"}});
        return;
    }
    Registration& registration = *found->second;
    // Polls are checked against the same registration key as the signed register request.
    if (!tokenValid(request, registration)) {
        answer(response, 401, {{"errorCode", 401002}, {"message", "Unauthorized"}});
        return;
    }
    // The first authorized poll always answers "assigning", and only the second and later polls
    // give the outcome, so every registration takes at least two polls.
    if (registration.polls++ == 0) {
        response.set_header("Retry-After", "0");
        answer(response, 202, {{"operationId", operationId}, {"status", "assigning"}});
        return;
    }
    // A disabled outcome issues no key, so deviceKeys_ stays unchanged.
    if (registration.script.kind == Script::Kind::DISABLED) {
        answer(response, 200,
               {{"operationId", operationId},
                {"status", "disabled"},
                {"registrationState",
                 {{"registrationId", registration.registrationId}, {"status", "disabled"}}}});
        return;
    }
    // The device's hub key, sealed to its TPM like the challenge.
    const std::string deviceKey = randomKey();
    const std::string sealed = sealKeyForTpm(registration.endorsementKey,
                                             registration.storageRootKey, deviceKey);
    // Each poll past the first issues a fresh key, replaces the one recorded for the script's
    // device ID, and rewrites the keys file to match. Two scopes scripted with the same device ID
    // share one entry.
    deviceKeys_[registration.script.deviceId] = deviceKey;
    writeKeysFile();
    answer(response, 200,
           {{"operationId", operationId},
            {"status", "assigned"},
            {"registrationState",
             {{"registrationId", registration.registrationId},
              {"assignedHub", registration.script.hub},
              {"deviceId", registration.script.deviceId},
              {"status", "assigned"},
              {"tpm", {{"authenticationKey", base64Encode(sealed)}}}}}});
}

void Fake_Provisioning_Service::writeKeysFile()
{
    // Without keysFile nothing is written.
    if (options_.keysFile.empty()) return;
    // The keys go to a side file that is then renamed over keysFile, so on POSIX a reader sees
    // either the previous complete file or the new one.
    const std::string temporary = options_.keysFile + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        // Lines come out in device-ID order, since deviceKeys_ is a std::map, and each key is
        // Base64-encoded.
        for (const auto& entry : deviceKeys_) {
            out << entry.first << ' ' << base64Encode(entry.second) << '\n';
        }
    }
    std::rename(temporary.c_str(), options_.keysFile.c_str());
}
