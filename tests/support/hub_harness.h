#pragma once
// Plays the cloud IoT hub over a local broker: keeps a device twin, answers the
// device's twin GET and reported PATCH, sends desired patches and
// cloud-to-device messages, calls direct methods and records the device's
// events. Its broker session is durable, so a harness created after a broker
// restart receives what was published for it meanwhile.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub/hub_message.h"

struct mosquitto;
struct mosquitto_message;

class Hub_Harness {
public:
    struct Event {
        std::string topic;   // as published
        Hub_Message message; // body and decoded property bag
    };
    struct Method_Reply {
        int status;
        std::string body;
    };

    // twin, when not null, is the twin answered from the first GET on (a device
    // may ask for it as soon as the harness has subscribed).
    Hub_Harness(int port, const std::string& deviceId, const std::string& sessionId = "hub-harness",
                const nlohmann::json& twin = nullptr);
    ~Hub_Harness();
    Hub_Harness(const Hub_Harness&) = delete;
    Hub_Harness& operator=(const Hub_Harness&) = delete;

    // The twin answered to GET: {"desired": {..., "$version"}, "reported": {...}}.
    void setTwin(const nlohmann::json& twin);
    nlohmann::json twin() const;
    // Status answered to reported PATCHes (204 by default).
    void setReportedStatus(int status);
    // While held, reported PATCHes are recorded but neither applied nor
    // answered, as when the hub's answer is lost with the link.
    void holdReported(bool hold);
    // The next twin GETs are answered with these statuses and an error body
    // instead of the twin, in turn.
    void failTwinGets(std::vector<int> statuses);
    // Publishes a desired patch with the next desired "$version"; returns that version.
    int sendDesiredPatch(nlohmann::json patch);
    void sendCloudMessage(const std::string& body, const std::string& bag);
    // Calls a direct method and waits for the device's answer.
    std::optional<Method_Reply> callMethod(const std::string& name, const std::string& payload,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5));

    bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::vector<Event> events() const;
    bool waitForTwinGets(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int twinGets() const;
    bool waitForReported(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::vector<std::string> reportedDocuments() const;

private:
    static void onConnect(mosquitto*, void* self, int code);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    void handleMessage(const std::string& topic, const std::string& payload);
    void publish(const std::string& topic, const std::string& payload, int qos = 1);
    template <typename Predicate>
    bool waitFor(std::chrono::milliseconds timeout, Predicate predicate);

    const std::string deviceId_;
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    nlohmann::json twin_;
    int reportedStatus_ = 204;
    bool holdReported_ = false;
    int nextMethodId_ = 1;
    std::vector<Event> events_;
    int twinGets_ = 0;
    std::vector<int> twinGetFailures_;
    std::vector<std::string> reported_;
    std::map<std::string, Method_Reply> methodReplies_;
};
