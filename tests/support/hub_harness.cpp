/*
 * Plays the hub side of MQTT for tests. The constructor connects with a durable session and runs
 * mosquitto's network thread, onConnect subscribes to the device's events, twin GETs, reported
 * PATCHes and method answers, and the constructor waits until the SUBACK sets subscribed_. Every
 * message then goes through handleMessage, which updates the shared state under mutex_, wakes
 * changed_ and publishes any reply after the lock is released. Test-side methods take the same
 * mutex to read or change that state, and the wait methods block on changed_ until a count or an
 * answer appears.
 */
#include "tests/support/hub_harness.h"

#include <mosquitto.h>

#include <stdexcept>

#include "hub/hub_topics.h"

namespace {

// "$iothub/twin/GET/?$rid=7" gives "7" and "...?$rid=3&$version=2" gives "3". Without '&' the
// length runs past the end and substr stops there, and a topic with no "$rid=" gives an empty id.
std::string requestIdOf(const std::string& topic)
{
    const std::size_t at = topic.find("$rid=");
    if (at == std::string::npos) return "";
    const std::size_t start = at + 5;
    return topic.substr(start, topic.find('&', start) - start);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// A null twin becomes one with both "$version"s at 1, so the first desired patch carries version
// 2.
Hub_Harness::Hub_Harness(int port, const std::string& deviceId, const std::string& sessionId,
                         const nlohmann::json& twin)
    : deviceId_(deviceId),
      twin_(twin.is_null() ? nlohmann::json{{"desired", {{"$version", 1}}}, {"reported", {{"$version", 1}}}} : twin)
{
    mosquitto_lib_init();
    // false turns off the clean session, so the broker keeps the subscriptions and queued messages
    // under sessionId across reconnects; this object reaches every callback as self.
    mosq_ = mosquitto_new(sessionId.c_str(), false, this);
    if (mosq_ == nullptr) throw std::runtime_error("harness: mosquitto_new failed");
    mosquitto_connect_callback_set(mosq_, &Hub_Harness::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &Hub_Harness::onSubscribe);
    mosquitto_message_callback_set(mosq_, &Hub_Harness::onMessage);
    // Keepalive is 60 seconds; the loop thread started here runs every callback below.
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(mosq_);
        throw std::runtime_error("harness: cannot connect to the broker");
    }
    // A refused connection never subscribes, so it also ends here after five seconds.
    if (!waitFor(std::chrono::seconds(5), [this] { return subscribed_; })) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
        throw std::runtime_error("harness: no subscription");
    }
}

Hub_Harness::~Hub_Harness()
{
    // Disconnect first so the loop thread can finish, then loop_stop waits for it before the
    // handle is destroyed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
}

template <typename Predicate>
bool Hub_Harness::waitFor(std::chrono::milliseconds timeout, Predicate predicate)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked with mutex_ held, once before waiting and on every wake-up.
    return changed_.wait_for(lock, timeout, predicate);
}

void Hub_Harness::onConnect(mosquitto* mosq, void* self, int code)
{
    // A failed connection subscribes to nothing.
    if (code != 0) return;
    const std::string events = "devices/" + static_cast<Hub_Harness*>(self)->deviceId_ +
                               "/messages/events/#";
    // "#" does not reach topics that start with "$": each is named.
    const char* filters[] = {events.c_str(), "$iothub/twin/GET/#",
                             "$iothub/twin/PATCH/properties/reported/#", "$iothub/methods/res/#"};
    // Four filters at QoS 1; the events string lives until this function returns, which is as long
    // as the pointers are used.
    mosquitto_subscribe_multiple(mosq, nullptr, 4, const_cast<char* const*>(filters), 1, 0, nullptr);
}

void Hub_Harness::onSubscribe(mosquitto*, void* self, int, int, const int*)
{
    auto* harness = static_cast<Hub_Harness*>(self);
    {
        std::lock_guard<std::mutex> lock(harness->mutex_);
        // Any SUBACK counts; one comes back for the single multi-filter request.
        harness->subscribed_ = true;
    }
    harness->changed_.notify_all();
}

void Hub_Harness::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    std::string payload;
    // A message with no payload is handled as an empty body.
    if (message->payload != nullptr && message->payloadlen > 0) {
        payload.assign(static_cast<const char*>(message->payload),
                       static_cast<std::size_t>(message->payloadlen));
    }
    static_cast<Hub_Harness*>(self)->handleMessage(message->topic, payload);
}

void Hub_Harness::handleMessage(const std::string& topic, const std::string& payload)
{
    const std::string eventPrefix = "devices/" + deviceId_ + "/messages/events/";
    std::string replyTopic;
    std::string replyBody;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (startsWith(topic, eventPrefix)) {
            // The property bag is taken from the topic after the prefix, so
            // "devices/d1/messages/events/a=1" passes "a=1".
            Event event{topic, Hub_Message::createFromByteArray(payload)};
            decodePropertyBag(topic.substr(eventPrefix.size()), event.message);
            events_.push_back(std::move(event));
        } else if (startsWith(topic, "$iothub/twin/GET/")) {
            ++twinGets_;
            int status = 200;
            // Queued statuses are used up in order: after failTwinGets({500, 429}), the next GETs
            // get 500, then 429, then the twin with 200.
            if (!twinGetFailures_.empty()) {
                status = twinGetFailures_.front();
                twinGetFailures_.erase(twinGetFailures_.begin());
            }
            replyTopic = "$iothub/twin/res/" + std::to_string(status) + "/?$rid=" + requestIdOf(topic);
            // A refusal carries the hub's error, never the twin.
            replyBody = status == 200 ? twin_.dump() : R"({"errorCode":)" + std::to_string(status) + "}";
        } else if (startsWith(topic, "$iothub/twin/PATCH/properties/reported/")) {
            reported_.push_back(payload);
            // Parsed without exceptions, so text that is not a JSON object is recorded and
            // answered but changes nothing.
            const auto patch = nlohmann::json::parse(payload, nullptr, false);
            if (!holdReported_) {
                // Only an accepted patch is merged and bumps the reported "$version", and any
                // other status replies with the unchanged version. Starting from version 1, the
                // second accepted patch is answered on "$iothub/twin/res/204/?$rid=5&$version=3".
                if (reportedStatus_ == 204 && patch.is_object()) {
                    twin_["reported"].merge_patch(patch);
                    twin_["reported"]["$version"] = twin_["reported"].value("$version", 0) + 1;
                }
                replyTopic = "$iothub/twin/res/" + std::to_string(reportedStatus_) +
                             "/?$rid=" + requestIdOf(topic) + "&$version=" +
                             std::to_string(twin_["reported"].value("$version", 0));
            }
        } else if (startsWith(topic, "$iothub/methods/res/")) {
            // "$iothub/methods/res/200/?$rid=1" leaves "200/?$rid=1"; the part before '/' is the
            // status, stored under request id "1".
            const std::string rest = topic.substr(std::string("$iothub/methods/res/").size());
            methodReplies_[requestIdOf(topic)] =
                Method_Reply{std::stoi(rest.substr(0, rest.find('/'))), payload};
        }
    }
    // Waiters are woken for every message, and each rechecks its own predicate.
    changed_.notify_all();
    if (!replyTopic.empty()) {
        // Twin answers go out at QoS 0, after the lock is released.
        publish(replyTopic, replyBody, 0);
    }
}

void Hub_Harness::publish(const std::string& topic, const std::string& payload, int qos)
{
    // Messages are never retained.
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), qos, false);
}

void Hub_Harness::setTwin(const nlohmann::json& twin)
{
    std::lock_guard<std::mutex> lock(mutex_);
    twin_ = twin;
}

void Hub_Harness::failTwinGets(std::vector<int> statuses)
{
    std::lock_guard<std::mutex> lock(mutex_);
    twinGetFailures_ = std::move(statuses);
}

nlohmann::json Hub_Harness::twin() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return twin_;
}

void Hub_Harness::setReportedStatus(int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reportedStatus_ = status;
}

void Hub_Harness::holdReported(bool hold)
{
    std::lock_guard<std::mutex> lock(mutex_);
    holdReported_ = hold;
}

int Hub_Harness::sendDesiredPatch(nlohmann::json patch)
{
    int version;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The version is the twin's desired "$version" plus one, stored both in the patch and in
        // the kept twin, so later GETs return the patch merged.
        version = twin_["desired"].value("$version", 0) + 1;
        patch["$version"] = version;
        twin_["desired"].merge_patch(patch);
    }
    publish("$iothub/twin/PATCH/properties/desired/?$version=" + std::to_string(version),
            patch.dump());
    return version;
}

void Hub_Harness::sendCloudMessage(const std::string& body, const std::string& bag)
{
    // bag is appended to the topic as given, without encoding.
    publish("devices/" + deviceId_ + "/messages/devicebound/" + bag, body);
}

std::optional<Hub_Harness::Method_Reply> Hub_Harness::callMethod(const std::string& name,
                                                                 const std::string& payload,
                                                                 std::chrono::milliseconds timeout)
{
    std::string requestId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ids count up from 1 per harness, so each call waits for the answer to its own request.
        requestId = std::to_string(nextMethodId_++);
    }
    publish("$iothub/methods/POST/" + name + "/?$rid=" + requestId, payload);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return methodReplies_.count(requestId) > 0; })) {
        return std::nullopt;
    }
    // Answers are never removed from the map; a copy is returned.
    return methodReplies_[requestId];
}

bool Hub_Harness::waitForEvents(std::size_t count, std::chrono::milliseconds timeout)
{
    // Counts are cumulative since construction, since nothing here clears them.
    return waitFor(timeout, [&] { return events_.size() >= count; });
}

std::vector<Hub_Harness::Event> Hub_Harness::events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

bool Hub_Harness::waitForTwinGets(int count, std::chrono::milliseconds timeout)
{
    return waitFor(timeout, [&] { return twinGets_ >= count; });
}

int Hub_Harness::twinGets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return twinGets_;
}

bool Hub_Harness::waitForReported(std::size_t count, std::chrono::milliseconds timeout)
{
    return waitFor(timeout, [&] { return reported_.size() >= count; });
}

std::vector<std::string> Hub_Harness::reportedDocuments() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reported_;
}
