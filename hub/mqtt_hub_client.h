#pragma once
// Hub client over MQTT (libmosquitto), speaking the hub's device protocol.
// The connection starts with the first callback registration or send, so
// options set right after creation apply to it. Events of the link are queued
// to the client's own dispatcher thread, which runs every callback and the
// "messageTimeout" expiry of tracked sends.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub_client.h"
#include "hub/mqtt_hub_settings.h"
#include "hub/mqtt_link.h"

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

private:
    using Clock = std::chrono::steady_clock;
    struct Pending_Event {
        Confirmation_Callback callback;
        std::optional<Clock::time_point> deadline;
    };
    // A full-twin request: asked by getTwinAsync (callback set) or by the client
    // itself after a reconnection, for the twin callback (callback empty).
    struct Twin_Request {
        Twin_Callback callback;
        std::string requestId;     // of the GET on the current link; empty: not asked yet
        int refusals = 0;          // 429/5xx answers in a row
        std::optional<Clock::time_point> retryAt;
        bool waitForNewLink = false; // refused for good on this link
    };
    // A publish waiting for the link; sendId names its tracked event (0 none).
    struct Unsent {
        std::string topic;
        std::string payload;
        std::uint64_t sendId;
    };

    // Called with mutex_ held.
    void startLocked();
    // Hands a QoS 1 publish to the link, or queues it behind earlier ones until
    // the link is up.
    Hub_Result sendLocked(const std::string& topic, const std::string& payload,
                          std::uint64_t sendId);
    // Sends what waited for the link; the callbacks of events that failed.
    std::vector<Confirmation_Callback> flushUnsentLocked();
    void subscribeIfConnectedLocked(const std::string& filter);
    // Sends the twin requests that are due, when the link can carry them.
    void sendTwinRequestsLocked();
    // The wait before asking again after this many refusals in a row.
    std::chrono::milliseconds twinRetryDelay(int refusals) const;
    std::string nextRequestIdLocked();

    // Dispatcher thread.
    void queueEvent(Mqtt_Link::Event event);
    void dispatch();
    void handle(const Mqtt_Link::Event& event, bool closing);
    void onConnack(int code);
    void onSubscribed(int mid);
    void onLinkDown(Hub_Connection_Reason reason);
    void onPublished(int mid);
    void onMessage(const std::string& topic, const std::string& payload, bool closing);
    void deliverCloudMessage(const std::string& bag, const std::string& payload);
    void deliverTwinResponse(int status, const std::string& requestId, const std::string& payload);
    void deliverDesiredPatch(const std::string& payload);
    void answerMethod(const std::string& name, const std::string& requestId,
                      const std::string& payload);
    void reportStatus(Hub_Connection_Status status, Hub_Connection_Reason reason);
    void expireEvents();
    void retryTwinRequests();
    void confirmAll(Hub_Confirmation result);
    std::optional<Clock::time_point> nextDeadline();

    const std::string hubHost_;
    const std::string deviceId_;

    // Client state; never held while a callback runs.
    std::mutex mutex_;
    bool started_ = false;
    bool closing_ = false;
    bool connected_ = false;         // CONNACK accepted on the current link
    int initialSubscribeMid_ = -1;   // SUBACK that makes the client AUTHENTICATED
    bool subscribed_ = false;        // that SUBACK came: twin answers can arrive
    bool authenticatedBefore_ = false; // a later link is a return from a drop
    std::int64_t messageTimeoutMs_ = 0;
    unsigned long nextRequestId_ = 1;
    std::optional<std::pair<Hub_Connection_Status, Hub_Connection_Reason>> lastStatus_;
    Connection_Status_Callback statusCallback_;
    Method_Callback methodCallback_;
    Message_Callback messageCallback_;
    Twin_Callback twinCallback_;
    std::map<std::uint64_t, Twin_Request> twinRequests_; // in the order asked
    std::uint64_t nextTwinRequest_ = 1;
    const std::chrono::milliseconds twinRetryFirst_;
    const std::chrono::milliseconds twinRetryMaximum_;
    std::uint64_t nextSendId_ = 1;
    std::map<std::uint64_t, Pending_Event> pendingEvents_; // tracked sends by send id
    std::multimap<int, std::uint64_t> inFlight_;           // MQTT message id to send id
    std::deque<Unsent> unsent_;
    std::map<std::string, Reported_State_Callback> pendingReported_; // by request id
    std::int64_t tokenLifetime_ = 3600;
    std::int64_t tokenRefresh_ = 0;

    // Events from the link to the dispatcher.
    std::mutex eventsMutex_;
    std::condition_variable eventsReady_;
    std::deque<Mqtt_Link::Event> events_;
    bool wakeRequested_ = false;
    bool dispatcherStop_ = false;

    Mqtt_Link link_;
    std::thread dispatcher_;
};
