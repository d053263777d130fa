#pragma once
// The cloud's device provisioning service for tests, over HTTPS (cpp-httplib)
// with a certificate from a test CA for the service's host name. It answers as
// the real service does: the registration without a token gets a challenge (a
// key sealed to the device's TPM), the signed registration an operation to
// poll, and the poll the assignment with the device's hub key sealed again.
// What each ID scope gets is scripted. Usable outside a test: the constructor
// throws std::runtime_error when the server cannot start.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub/provisioning_settings.h"
#include "tests/support/test_certificates.h"

namespace httplib {
class SSLServer;
class Request;
class Response;
} // namespace httplib

class Fake_Provisioning_Service {
public:
    struct Options {
        // The name the device calls the service by (and the certificate's).
        std::string host = "global.provisioning.test";
        std::string bindAddress = "127.0.0.1";
        // 0: a free port.
        int port = 0;
        // Certificate and key for host; empty: made here by a test CA of its own.
        std::string certFile;
        std::string keyFile;
        std::string caFile;
        // When set, rewritten after each assignment with one "{device id}
        // {Base64 key}" line per device: the keys the broker's auth plugin checks.
        std::string keysFile;
    };

    struct Script {
        enum class Kind { ASSIGNED, UNAUTHORIZED, DISABLED, NO_ANSWER, CORRUPT_CHALLENGE };
        Kind kind = Kind::ASSIGNED;
        std::string hub = "hub.example.net";
        std::string deviceId = "device-1";
    };
    // Assigned to hub under deviceId, after one poll that says "assigning".
    static Script assigned(const std::string& deviceId, const std::string& hub = "hub.example.net");
    // The signed registration is refused (401).
    static Script refused();
    // The enrollment is disabled: the poll ends with status "disabled".
    static Script disabled();
    // Every request is held unanswered until the service stops.
    static Script neverAnswers();
    // The challenge's key is damaged: no TPM can import it.
    static Script corruptChallenge();

    Fake_Provisioning_Service();
    explicit Fake_Provisioning_Service(Options options);
    ~Fake_Provisioning_Service();
    Fake_Provisioning_Service(const Fake_Provisioning_Service&) = delete;
    Fake_Provisioning_Service& operator=(const Fake_Provisioning_Service&) = delete;

    // The script for every ID scope without one of its own (assigned by default).
    void setScript(const Script& script);
    void setScript(const std::string& idScope, const Script& script);
    // The next requests, whatever they ask, are answered with these statuses in
    // turn before any is handled: 429 with "Retry-After: 1" as a throttling
    // service sends it, any other status without one.
    void answerNextWith(const std::vector<int>& statuses);
    // Statuses of answerNextWith() not given yet.
    std::size_t scriptedAnswersLeft() const;

    const std::string& host() const { return options_.host; }
    int port() const { return port_; }
    const std::string& caFile() const { return options_.caFile; }
    // Client settings that reach this service under its host name on port 443.
    Provisioning_Settings clientSettings() const;

    // Requests received so far (held ones included).
    int requests() const;
    // ID scopes of the registrations begun (challenges sent), in order.
    std::vector<std::string> registrations() const;
    // Device id -> the hub key issued to it.
    std::map<std::string, std::string> deviceKeys() const;
    // Empty when token is a valid hub token of deviceId at hub under the key
    // issued to it; otherwise why not.
    std::string hubTokenProblem(const std::string& token, const std::string& hub,
                                const std::string& deviceId) const;
    // Why the last signed request was refused; empty when none was.
    std::string lastRefusal() const;

private:
    struct Registration;

    void routes();
    void onRegister(const httplib::Request& request, httplib::Response& response);
    void onPoll(const httplib::Request& request, httplib::Response& response);
    Script scriptFor(const std::string& idScope) const;
    // Holds the request until the service stops.
    void holdUntilStopped();
    bool tokenValid(const httplib::Request& request, const Registration& registration);
    void writeKeysFile();

    Options options_;
    std::unique_ptr<Test_Certificates> certificates_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    Script script_;
    std::map<std::string, Script> scripts_;
    std::deque<int> nextAnswers_;
    std::map<std::string, std::shared_ptr<Registration>> registrationsById_;
    std::map<std::string, std::shared_ptr<Registration>> operations_;
    std::vector<std::string> registrationScopes_;
    std::map<std::string, std::string> deviceKeys_;
    std::string lastRefusal_;
    int nextOperation_ = 1;
    int requests_ = 0;
};
