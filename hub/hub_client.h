#pragma once
// The device client of the cloud IoT hub, as the cloud link uses it.
//
// Contract of every implementation:
// - Callbacks run on the client's own thread, never while a lock of the client
//   is held, and may call back into the client.
// - Every accepted sendEventAsync with a confirmation callback gets exactly one
//   confirmation: OK when the hub acknowledged it, MESSAGE_TIMEOUT when
//   "messageTimeout" passed first, BECAUSE_DESTROY when the client is destroyed
//   with it outstanding. An event that timed out is never sent afterwards.
// - Every accepted sendReportedState with a callback gets exactly one answer:
//   the hub's status, or kReportedStateNoAnswer when the link it went on
//   drops or the client is destroyed first. One made while the link is down
//   waits for it.
// - Destroying the client blocks until running callbacks return, completes what
//   is outstanding, and no callback runs after the destructor returns. It must
//   not be destroyed from one of its own callbacks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hub/hub_message.h"
#include "hub/hub_types.h"

// The largest event the hub takes: its body and its properties' names and
// values together. sendEventAsync refuses a larger one with INVALID_SIZE.
constexpr std::size_t kMaxEventBytes = 256 * 1024;
// The status a reported-state callback gets when no answer of the hub came.
constexpr int kReportedStateNoAnswer = 408;

class Hub_Client_Iface {
public:
    using Connection_Status_Callback =
        std::function<void(Hub_Connection_Status status, Hub_Connection_Reason reason)>;
    // Answers a direct method: returns the status and fills the response body.
    using Method_Callback = std::function<int(const std::string& methodName,
                                              const std::string& payload, std::string& response)>;
    using Message_Callback = std::function<Hub_Message_Disposition(const Hub_Message& message)>;
    // A twin document: the full twin (COMPLETE) or a desired patch (PARTIAL).
    using Twin_Callback =
        std::function<void(Hub_Twin_Update_State state, const std::string& payload)>;
    using Confirmation_Callback = std::function<void(Hub_Confirmation result)>;
    // The hub's status code for a reported state (204 when applied).
    using Reported_State_Callback = std::function<void(int statusCode)>;

    virtual ~Hub_Client_Iface() = default;

    // One of the kOption... names with its value; INVALID_ARG for an unknown
    // name or a value out of range.
    virtual Hub_Result setOption(const std::string& name, std::int64_t value) = 0;
    // How the client reconnects after losing the hub; timeoutSeconds 0 retries
    // for ever.
    virtual Hub_Result setRetryPolicy(Hub_Retry_Policy policy, std::size_t timeoutSeconds) = 0;

    // The registrations and getTwinAsync take a non-empty callback (INVALID_ARG otherwise).
    virtual Hub_Result setConnectionStatusCallback(Connection_Status_Callback callback) = 0;
    virtual Hub_Result setMethodCallback(Method_Callback callback) = 0;
    virtual Hub_Result setMessageCallback(Message_Callback callback) = 0;
    // Desired-property patches, as PARTIAL; after the link returns from a drop,
    // the full twin, as COMPLETE (the client fetches it itself then).
    virtual Hub_Result setTwinCallback(Twin_Callback callback) = 0;
    // Asks the hub once for the full twin: the callback is answered exactly once,
    // with COMPLETE and the document, with COMPLETE and an empty document when
    // the hub refuses the request for good (a 4xx other than 429), or never if
    // the client is destroyed first.
    virtual Hub_Result getTwinAsync(Twin_Callback callback) = 0;

    // Queues an event; a null callback sends it untracked. INVALID_SIZE for an
    // event above kMaxEventBytes.
    virtual Hub_Result sendEventAsync(const Hub_Message& message,
                                      Confirmation_Callback callback) = 0;
    // Queues a reported-state document (its exact bytes); INVALID_ARG when empty.
    virtual Hub_Result sendReportedState(const std::string& document,
                                         Reported_State_Callback callback) = 0;
};

class Hub_Client_Factory_Iface {
public:
    virtual ~Hub_Client_Factory_Iface() = default;
    // A client for one device at one hub, or null when it cannot be created.
    virtual std::unique_ptr<Hub_Client_Iface> createFromDeviceAuth(const std::string& hubHost,
                                                                   const std::string& deviceId,
                                                                   Hub_Transport transport) = 0;
};

// Supplies the password of a connection: a shared-access token for the device.
class Hub_Credential_Iface {
public:
    virtual ~Hub_Credential_Iface() = default;
    // False when no token can be made.
    virtual bool sasToken(const std::string& hubHost, const std::string& deviceId,
                          std::int64_t lifetimeSeconds, std::string& token) = 0;
};
