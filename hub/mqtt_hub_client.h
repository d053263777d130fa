#pragma once
// Hub client over MQTT (libmosquitto), speaking the hub's device protocol.
// The connection starts with the first callback registration or send, so
// options set right after creation apply to it. Events of the link are queued
// to the client's own dispatcher thread, which runs every callback, the
// "messageTimeout" expiry of tracked sends and the retries of twin requests.
// The client keeps what it sends until the hub has taken it and sends it again
// on the next link when the current one drops first.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

    // Cloud-to-device messages received and not yet handed to the message
    // callback (held while there is none, or while it is busy).
    std::size_t queuedCloudMessages();

private:
    using Clock = std::chrono::steady_clock;
    // User callbacks collected under the client's lock and run after it.
    using Completions = std::vector<std::function<void()>>;

    // An event kept until the hub acknowledges it or its time runs out.
    struct Outgoing_Event {
        std::string topic;
        std::string payload;
        Confirmation_Callback callback; // empty: untracked
        std::optional<Clock::time_point> deadline;
        bool handedOver = false;        // to the link of generation, as mid
        std::uint64_t generation = 0;
        int mid = 0;
    };
    // A full-twin request: asked by getTwinAsync (callback set) or by the client
    // itself after a reconnection, for the twin callback (callback empty).
    struct Twin_Request {
        Twin_Callback callback;
        std::string requestId;       // of the GET on the current link; empty: not asked yet
        int refusals = 0;            // 429/5xx answers in a row
        std::optional<Clock::time_point> retryAt;
        bool waitForNewLink = false; // refused for good on this link
    };
    // A reported state kept until the hub answers it, or until the link it went
    // on drops (its answer is lost then).
    struct Reported_State {
        std::string document;
        Reported_State_Callback callback;
        bool sent = false;
        std::uint64_t generation = 0; // of the link it went on
    };

    // Called with mutex_ held.
    void startLocked();
    // Removes an event from the outbox and its indexes.
    void eraseEventLocked(std::map<std::uint64_t, Outgoing_Event>::iterator event);
    // Hands the waiting events to the link in order, as far as it takes them.
    // The result for the event watched: OK, or the error it was refused with
    // (then it is dropped without a confirmation); others refused are
    // confirmed ERROR by the dispatcher, whichever thread flushes.
    Hub_Result flushEventsLocked(std::uint64_t watched);
    // Send the reported states and twin requests that wait, once the twin
    // answers can arrive. A reported state the link refuses is answered
    // kReportedStateNoAnswer.
    Mqtt_Link::Send_Result publishReportedLocked(const std::string& requestId,
                                                 Reported_State& state, int* error);
    void sendReportedLocked(Completions& done);
    void sendTwinRequestsLocked();
    // The wait before asking again after this many refusals in a row.
    std::chrono::milliseconds twinRetryDelay(int refusals) const;
    void subscribeIfConnectedLocked(const std::string& filter);
    std::string nextRequestIdLocked();
    void wakeDispatcher();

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
    void expireEvents();
    void confirmRefused();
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
    std::map<std::uint64_t, Outgoing_Event> outbox_; // in the order sent
    // Indexes into outbox_, so that a send, an acknowledgement or an expiry
    // costs O(log n) however many events wait.
    std::set<std::uint64_t> unsent_; // not handed to a link, in the order sent
    std::map<std::pair<std::uint64_t, int>, std::uint64_t> inFlight_; // (generation, mid) -> id
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_; // (deadline, id)
    std::uint64_t nextEvent_ = 1;
    std::vector<Confirmation_Callback> refused_; // refused by the link, to confirm ERROR
    std::map<std::string, Reported_State> pendingReported_; // by request id
    std::int64_t tokenLifetime_ = 3600;
    std::int64_t tokenRefresh_ = 0;

    // Events from the link to the dispatcher. Cloud-to-device messages wait in
    // their own queue, bounded: when it is full the link stops reading, so the
    // hub keeps the rest until there is room.
    std::mutex eventsMutex_;
    std::condition_variable eventsReady_;
    std::condition_variable cloudMessageRoom_;
    std::deque<Mqtt_Link::Event> events_;
    std::deque<Mqtt_Link::Event> cloudMessages_;
    const std::size_t cloudMessageLimit_;
    std::atomic<bool> hasMessageCallback_{false};
    bool wakeRequested_ = false;
    bool linkStopping_ = false;
    bool dispatcherStop_ = false;

    Mqtt_Link link_;
    std::thread dispatcher_;
};
