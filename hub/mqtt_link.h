#pragma once
// The MQTT connection of one hub client: a libmosquitto handle and the thread
// that connects, runs the network loop and reconnects after the retry policy.
// The thread runs libmosquitto's own loop, which sleeps on the socket and
// wakes for a send; stop() wakes it too. While a TLS handshake (or a
// renegotiation the hub started) waits for the hub, the thread itself waits
// for what OpenSSL needs. An attempt the hub does not accept within the
// connect time-out, or whose socket hangs up, ends and is retried.
// What happens on the link is reported as events through a sink, which runs on
// the link's thread and must only queue them (or wait briefly for room).
// The session is persistent: the hub keeps the device's subscriptions and the
// messages for it while it is away. Each accepted connection is one
// generation; when it ends, libmosquitto forgets what it was sending, so the
// client alone decides what goes again on the next one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub_types.h"
#include "hub/mqtt_hub_settings.h"

struct mosquitto;
struct mosquitto_message;

// What a send that libmosquitto refused with this error gives its sender:
// INVALID_SIZE for a message too large, ERROR otherwise.
Hub_Result publishRefusal(int error);

class Mqtt_Link {
public:
    struct Event {
        enum class Kind { CONNACK, LINK_DOWN, PUBLISHED, SUBSCRIBED, MESSAGE };
        explicit Event(Kind eventKind) : kind(eventKind) {}
        Kind kind;
        int code = 0;                                       // CONNACK return code
        int mid = 0;                                        // PUBLISHED, SUBSCRIBED
        std::uint64_t generation = 0;                       // PUBLISHED, LINK_DOWN
        Hub_Connection_Reason reason = Hub_Connection_Reason::CONNECTION_OK; // LINK_DOWN
        std::string topic;                                  // MESSAGE
        std::string payload;                                // MESSAGE
    };
    using Event_Sink = std::function<void(Event event)>;

    Mqtt_Link(const Mqtt_Hub_Settings& settings, const std::string& hubHost,
              const std::string& deviceId, Event_Sink sink);
    ~Mqtt_Link();
    Mqtt_Link(const Mqtt_Link&) = delete;
    Mqtt_Link& operator=(const Mqtt_Link&) = delete;

    // False when the handle or its TLS set-up failed.
    bool valid() const { return mosq_ != nullptr; }

    // Connection parameters, used from the next connection attempt on.
    void setKeepalive(int seconds);
    void setTokenTimes(std::int64_t lifetimeSeconds, std::int64_t refreshSeconds);
    void setRetryPolicy(Hub_Retry_Policy policy, std::size_t timeoutSeconds);

    // Starts the connection thread (once); stop() ends it and waits for it.
    void start();
    void stop();

    // NOT_UP: the link has no accepted connection and nothing was handed to
    // libmosquitto (it loses publishes made while a connection is being set up).
    // HANDED_OVER: libmosquitto owns the message and its id on the current
    // generation (given back in generation) until that connection ends.
    enum class Send_Result { HANDED_OVER, NOT_UP, FAILED };
    Send_Result publish(const std::string& topic, const std::string& payload, int qos, int* mid,
                        int* error = nullptr, std::uint64_t* generation = nullptr);
    Send_Result subscribe(const std::vector<std::string>& filters, int* mid);

private:
    static void onConnect(mosquitto*, void* self, int code);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    using Clock = std::chrono::steady_clock;

    // Options, callbacks and TLS of the handle; false when TLS cannot be set up.
    bool configure();
    // Drops what libmosquitto still holds of the ended connection.
    void resetHandle();
    void run();
    // One connection attempt; LINK_DOWN reason on failure, CONNECTION_OK when started.
    Hub_Connection_Reason connectOnce();
    // Runs the network loop until the link drops or stop is asked; the reason it
    // dropped, and in accepted whether the hub had accepted the connection.
    // An attempt the hub has not accepted within the connect time-out ends.
    Hub_Connection_Reason loopWhileUp(bool& accepted);
    // One round of libmosquitto's loop, waiting at most until the given time
    // for the socket or a send; then everything already received is handled.
    // Its result; closed when the socket hung up unnoticed by it.
    int runLoopOnce(Clock::time_point until, bool& closed);
    // True while the TLS handshake of the current attempt waits to go on.
    bool handshakeUnderWay();
    // Sleeps until the socket is ready for the handshake's next step, stop()
    // is asked, or the time-out passes.
    void waitForHandshake(int timeoutMs);
    // True when OpenSSL holds received bytes not yet read.
    bool tlsBytesPending();
    // When to reconnect with a fresh token, counted from the connection attempt.
    std::chrono::milliseconds tokenRenewalAfter();
    // Waits before the next attempt (not at all when atOnce); false when the
    // policy gives up or stop is asked.
    bool waitBeforeRetry(Clock::time_point downSince, bool atOnce);
    bool stopRequested();
    void setUp(bool up);

    const Mqtt_Hub_Settings settings_;
    const std::string hubHost_;
    const std::string deviceId_;
    Event_Sink sink_;
    mosquitto* mosq_ = nullptr;
    // Held while a connection is started or the handle is closed, so that
    // stop() never disconnects a handle in the middle of either.
    std::mutex handleMutex_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // Signalled by stop(): wakes a wait on a TLS handshake, which libmosquitto's
    // own wake-up pair does not reach.
    int stopWake_ = -1;
    bool stop_ = false;
    int keepalive_ = 240;
    std::int64_t tokenLifetime_ = 3600;
    std::int64_t tokenRefresh_ = 0;
    Hub_Retry_Policy policy_ = Hub_Retry_Policy::RANDOM;
    std::size_t retryTimeout_ = 0;
    std::thread thread_;

    // Publishes and subscriptions run only while the connection is accepted,
    // never during a connection attempt.
    std::mutex sendMutex_;
    bool up_ = false;
    bool socketOpen_ = false; // a connection attempt or link is under way
    std::uint64_t generation_ = 0;

    // Used on the link thread only.
    int lastConnack_ = -1;
    bool connackSeen_ = false;
    Clock::time_point acceptedAt_;
    std::mt19937 random_;
};
