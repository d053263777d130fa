#pragma once
// Hub client over MQTT (libmosquitto), speaking the hub's device protocol.
// The connection starts with the first callback registration or send, so
// options set right after creation apply to it. Events of the link are queued
// to the client's own dispatcher thread, which runs every callback, the
// "messageTimeout" expiry of tracked sends and the retries of twin requests.
// The client keeps what it sends until the hub has taken it and sends it again
// on the next link when the current one drops first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hub/event_outbox.h"
#include "hub/hub_client.h"
#include "hub/link_event_queue.h"
#include "hub/mqtt_hub_settings.h"
#include "hub/mqtt_link.h"
#include "hub/twin_requests.h"

class Mqtt_Hub_Client : public Hub_Client_Iface {
public:
    Mqtt_Hub_Client(const Mqtt_Hub_Settings& settings, const std::string& hubHost,
                    const std::string& deviceId);
    ~Mqtt_Hub_Client() override;
    Mqtt_Hub_Client(const Mqtt_Hub_Client&) = delete;
    Mqtt_Hub_Client& operator=(const Mqtt_Hub_Client&) = delete;

    // False when the MQTT handle could not be set up.
    bool valid() const { return link_.valid(); }

    Hub_Result setOption(const std::string& name, std::int64_t value) override;
    Hub_Result setRetryPolicy(Hub_Retry_Policy policy, std::size_t timeoutSeconds) override;
    Hub_Result setConnectionStatusCallback(Connection_Status_Callback callback) override;
    Hub_Result setMethodCallback(Method_Callback callback) override;
    Hub_Result setMessageCallback(Message_Callback callback) override;
    Hub_Result setTwinCallback(Twin_Callback callback) override;
    Hub_Result getTwinAsync(Twin_Callback callback) override;
    Hub_Result sendEventAsync(const Hub_Message& message, Confirmation_Callback callback) override;
    Hub_Result sendReportedState(const std::string& document,
                                 Reported_State_Callback callback) override;

    // Cloud-to-device messages received and not yet handed to the message
    // callback (held while there is none, or while it is busy).
    std::size_t queuedCloudMessages();

private:
    using Clock = std::chrono::steady_clock;

    // Called with mutex_ held.
    void startLocked();
    void subscribeIfConnectedLocked(const std::string& filter);

    // Link thread.
    void queueEvent(Mqtt_Link::Event event);

    // Dispatcher thread.
    void dispatch();
    void handle(const Mqtt_Link::Event& event, bool closing);
    // Hands the oldest queued cloud message to the message callback; false when
    // there is none or no callback.
    bool deliverNextCloudMessage();
    void onConnack(int code);
    void onSubscribed(int mid);
    void onLinkDown(Hub_Connection_Reason reason, std::uint64_t generation);
    void onPublished(int mid, std::uint64_t generation);
    void onMessage(const std::string& topic, const std::string& payload, bool closing);
    void deliverTwinResponse(int status, const std::string& requestId, const std::string& payload);
    void deliverDesiredPatch(const std::string& payload);
    void answerMethod(const std::string& name, const std::string& requestId,
                      const std::string& payload);
    void reportStatus(Hub_Connection_Status status, Hub_Connection_Reason reason);
    // Confirms the events whose time ran out and those the link refused.
    void confirmExpiredAndRefused();
    void retryTwinRequests();
    // Completes everything outstanding when the client is destroyed.
    void completeAll();
    std::optional<Clock::time_point> nextDeadline();

    const std::string hubHost_;
    const std::string deviceId_;

    // Client state; never held while a callback runs.
    std::mutex mutex_;
    bool started_ = false;
    bool closing_ = false;
    bool connected_ = false;           // CONNACK accepted on the current link
    int initialSubscribeMid_ = -1;     // SUBACK that makes the client AUTHENTICATED
    bool authenticatedBefore_ = false; // a later link is a return from a drop
    std::int64_t messageTimeoutMs_ = 0;
    std::optional<std::pair<Hub_Connection_Status, Hub_Connection_Reason>> lastStatus_;
    Connection_Status_Callback statusCallback_;
    Method_Callback methodCallback_;
    Message_Callback messageCallback_;
    Twin_Callback twinCallback_;
    std::int64_t tokenLifetime_ = 3600;
    std::int64_t tokenRefresh_ = 0;

    Link_Event_Queue linkEvents_;
    Mqtt_Link link_;
    Event_Outbox outbox_;  // guarded by mutex_
    Twin_Requests twin_;   // guarded by mutex_
    std::thread dispatcher_;
};
