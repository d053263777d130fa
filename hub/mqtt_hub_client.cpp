/*
 * Runs a device's hub session over one Mqtt_Link: the link thread only calls queueEvent, which
 * files each event into linkEvents_, and a single dispatcher thread, started by the first call
 * that reaches startLocked, handles the events, confirms expired and refused sends, delivers one
 * cloud message per round and retries twin requests. mutex_ guards the callbacks and the
 * connection state shared by user calls and the dispatcher; callbacks are copied out under it and
 * run after it is released, inside guarded. The destructor marks closing, frees a blocked link
 * thread, stops the link, then stops and joins the dispatcher, whose last round completes what is
 * still pending.
 */
#include "hub/mqtt_hub_client.h"

#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <exception>

#include "foundation/logger.h"
#include "hub/hub_topics.h"

namespace {

// Runs a user callback; an exception from it must not end the dispatcher.
template <typename Function>
void guarded(const char* what, Function&& function)
{
    // Catching everything means a throwing callback is only logged and the dispatcher loop keeps
    // running.
    try {
        function();
    } catch (const std::exception& e) {
        logMessage(LOG_ERR, "Hub client: %s callback threw: %s", what, e.what());
    } catch (...) {
        logMessage(LOG_ERR, "Hub client: %s callback threw", what);
    }
}

void confirmAll(std::vector<Hub_Client_Iface::Confirmation_Callback>& callbacks, Hub_Confirmation result)
{
    for (auto& callback : callbacks) {
        // Empty callbacks are skipped, since a send may come without one.
        if (callback) guarded("confirmation", [&] { callback(result); });
    }
}

// Tells the senders of reported states that no answer of the hub came.
void answerNone(std::vector<Hub_Client_Iface::Reported_State_Callback>& callbacks)
{
    for (auto& callback : callbacks) {
        if (callback) guarded("reported state", [&] { callback(kReportedStateNoAnswer); });
    }
}

} // namespace

Mqtt_Hub_Client::Mqtt_Hub_Client(const Mqtt_Hub_Settings& settings, const std::string& hubHost,
                                 const std::string& deviceId)
    : hubHost_(hubHost), deviceId_(deviceId), linkEvents_(settings.cloudMessageQueueLimit),
      link_(settings, hubHost, deviceId, [this](Mqtt_Link::Event event) { queueEvent(std::move(event)); }),
      outbox_(link_), twin_(link_, settings.twinRetryFirst, settings.twinRetryMaximum)
{
}

Mqtt_Hub_Client::~Mqtt_Hub_Client()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set first, so setters called from now on return ERROR and startLocked starts nothing.
        closing_ = true;
    }
    linkEvents_.releaseLink(); // a link thread waiting for room in the cloud-message queue goes on
    link_.stop();              // no link event after this
    linkEvents_.stopDispatcher();
    // When no call ever started the dispatcher, nothing else would complete the pending sends and
    // reports, so completeAll runs here on the destroying thread.
    if (dispatcher_.joinable()) {
        dispatcher_.join();
    } else {
        completeAll();
    }
}

Hub_Result Mqtt_Hub_Client::setOption(const std::string& name, std::int64_t value)
{
    const Hub_Result valid = validateHubOption(name.c_str(), value);
    if (valid != Hub_Result::OK) {
        logMessage(LOG_ERR, "Hub client: option %s refused", name.c_str());
        return valid;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (name == kOptionKeepalive) {
        link_.setKeepalive(static_cast<int>(value));
    } else if (name == kOptionMessageTimeout) {
        messageTimeoutMs_ = value;
    } else {
        (name == kOptionSasTokenLifetime ? tokenLifetime_ : tokenRefresh_) = value;
        // Both times are passed on each change; the one not named keeps its last value.
        link_.setTokenTimes(tokenLifetime_, tokenRefresh_);
    }
    return Hub_Result::OK;
}

Hub_Result Mqtt_Hub_Client::setRetryPolicy(Hub_Retry_Policy policy, std::size_t timeoutSeconds)
{
    // Waits are random between the configured bounds; the other back-off shapes are not offered.
    if (policy != Hub_Retry_Policy::NONE && policy != Hub_Retry_Policy::IMMEDIATE &&
        policy != Hub_Retry_Policy::RANDOM) {
        logMessage(LOG_ERR, "Hub client: retry policy %s not supported",
                   retryPolicyName(static_cast<int>(policy)));
        return Hub_Result::INVALID_ARG;
    }
    link_.setRetryPolicy(policy, timeoutSeconds);
    return Hub_Result::OK;
}

Hub_Result Mqtt_Hub_Client::setConnectionStatusCallback(Connection_Status_Callback callback)
{
    if (!callback) return Hub_Result::INVALID_ARG;
    std::lock_guard<std::mutex> lock(mutex_);
    // After closing began, setters return ERROR and no thread is started.
    if (closing_) return Hub_Result::ERROR;
    statusCallback_ = std::move(callback);
    startLocked();
    return Hub_Result::OK;
}

Hub_Result Mqtt_Hub_Client::setMethodCallback(Method_Callback callback)
{
    if (!callback) return Hub_Result::INVALID_ARG;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return Hub_Result::ERROR;
    // Subscribes only the first time a callback is set; when not yet connected, onConnack includes
    // this filter in its subscription instead. Replacing the callback later sends nothing.
    if (!methodCallback_) subscribeIfConnectedLocked(kMethodRequestFilter);
    methodCallback_ = std::move(callback);
    startLocked();
    return Hub_Result::OK;
}

Hub_Result Mqtt_Hub_Client::setMessageCallback(Message_Callback callback)
{
    if (!callback) return Hub_Result::INVALID_ARG;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return Hub_Result::ERROR;
        if (!messageCallback_) subscribeIfConnectedLocked(cloudMessageFilter(deviceId_));
        messageCallback_ = std::move(callback);
        startLocked();
    }
    // Called outside mutex_; from now on wait also returns for queued cloud messages, including
    // those held until now.
    linkEvents_.acceptCloudMessages(); // messages that came before it are delivered now
    return Hub_Result::OK;
}

Hub_Result Mqtt_Hub_Client::setTwinCallback(Twin_Callback callback)
{
    if (!callback) return Hub_Result::INVALID_ARG;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return Hub_Result::ERROR;
    if (!twinCallback_) subscribeIfConnectedLocked(kDesiredPatchFilter);
    twinCallback_ = std::move(callback);
    startLocked();
    return Hub_Result::OK;
}

Hub_Result Mqtt_Hub_Client::getTwinAsync(Twin_Callback callback)
{
    if (!callback) return Hub_Result::INVALID_ARG;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return Hub_Result::ERROR;
    twin_.askTwin(std::move(callback));
    startLocked();
    return Hub_Result::OK;
}

Hub_Result Mqtt_Hub_Client::sendEventAsync(const Hub_Message& message,
                                           Confirmation_Callback callback)
{
    // Checked before any lock or topic building; the callback is not called for a refused event.
    if (message.size() > kMaxEventBytes) {
        // The hub would drop the link on it, and it would go again on every new one.
        logMessage(LOG_ERR, "Hub client: event of %zu bytes refused, the hub takes %zu at most",
                   message.size(), kMaxEventBytes);
        return Hub_Result::INVALID_SIZE;
    }
    std::string topic = eventTopic(deviceId_, encodePropertyBag(message));
    Hub_Result result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return Hub_Result::ERROR;
        startLocked();
        std::optional<Clock::time_point> deadline;
        // A deadline is set only with a callback and a positive timeout: with 3000 ms the event
        // expires 3 s from now and the dispatcher confirms it with MESSAGE_TIMEOUT.
        if (callback && messageTimeoutMs_ > 0) {
            deadline = Clock::now() + std::chrono::milliseconds(messageTimeoutMs_);
        }
        result = outbox_.send(std::move(topic), message.body(), std::move(callback), deadline);
    }
    // It re-reads the next deadline and confirms the other events the link refused.
    linkEvents_.wake();
    return result;
}

Hub_Result Mqtt_Hub_Client::sendReportedState(const std::string& document,
                                              Reported_State_Callback callback)
{
    // An empty document is refused before the lock is taken.
    if (document.empty()) {
        return Hub_Result::INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return Hub_Result::ERROR;
    startLocked();
    return twin_.report(document, std::move(callback));
}

std::size_t Mqtt_Hub_Client::queuedCloudMessages()
{
    return linkEvents_.cloudMessages();
}

// The caller holds mutex_; started_ makes the thread and the link start only once.
void Mqtt_Hub_Client::startLocked()
{
    if (started_ || closing_) {
        return;
    }
    started_ = true;
    dispatcher_ = std::thread(&Mqtt_Hub_Client::dispatch, this);
    link_.start();
}

void Mqtt_Hub_Client::subscribeIfConnectedLocked(const std::string& filter)
{
    // While not connected nothing is sent, since onConnack subscribes to the filters of every
    // callback already set.
    if (connected_) {
        link_.subscribe({filter}, nullptr);
    }
}

void Mqtt_Hub_Client::queueEvent(Mqtt_Link::Event event)
{
    std::string bag;
    // Only MESSAGE events on this device's cloud-to-device topic go to the bounded queue; twin
    // answers, desired patches and method calls travel with the other events.
    const bool cloudMessage =
        event.kind == Mqtt_Link::Event::Kind::MESSAGE && parseCloudMessageTopic(deviceId_, event.topic, bag);
    linkEvents_.push(std::move(event), cloudMessage);
}

void Mqtt_Hub_Client::dispatch()
{
    pthread_setname_np(pthread_self(), "hub-client"); // for top -H and the tests
    for (;;) {
        // With neither a send deadline nor a twin retry pending, the wait has no timeout.
        const Link_Event_Queue::Batch batch = linkEvents_.wait(nextDeadline());
        for (const auto& event : batch.events) {
            // batch.stop is passed as closing, so the last batch completes acknowledgements but
            // drops connection events and incoming messages.
            handle(event, batch.stop);
        }
        // Runs every round, also after a timeout with no events.
        confirmExpiredAndRefused();
        if (batch.stop) {
            // Messages the hub already handed over still reach the callback.
            while (deliverNextCloudMessage()) {
            }
            completeAll();
            return;
        }
        deliverNextCloudMessage(); // one per round, so acknowledgements keep flowing
        retryTwinRequests();
    }
}

bool Mqtt_Hub_Client::deliverNextCloudMessage()
{
    Message_Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock and called without it, so the callback can call the setters, which
        // take mutex_ themselves, without deadlocking.
        callback = messageCallback_;
    }
    if (!callback) {
        // The messages stay queued, and once the queue is full the link thread waits in push.
        return false; // held until one is registered
    }
    const std::optional<Mqtt_Link::Event> next = linkEvents_.popCloudMessage();
    if (!next) {
        return false;
    }
    std::string bag;
    // The result is not checked because queueEvent already matched this topic.
    parseCloudMessageTopic(deviceId_, next->topic, bag);
    Hub_Message message = Hub_Message::createFromByteArray(next->payload);
    decodePropertyBag(bag, message);
    guarded("message", [&] {
        // The disposition is only logged; nothing is sent back to the hub from it here.
        const Hub_Message_Disposition disposition = callback(message);
        logMessage(LOG_DEBUG, "Hub client: cloud message %s",
                   messageDispositionName(static_cast<int>(disposition)));
    });
    return true;
}

void Mqtt_Hub_Client::handle(const Mqtt_Link::Event& event, bool closing)
{
    using Kind = Mqtt_Link::Event::Kind;
    // While closing only what the hub already took from or gave to the device
    // is completed: acknowledged sends and received cloud-to-device messages.
    switch (event.kind) {
    case Kind::PUBLISHED: onPublished(event.mid, event.generation); break;
    case Kind::MESSAGE: onMessage(event.topic, event.payload, closing); break;
    case Kind::CONNACK: if (!closing) onConnack(event.code); break;
    case Kind::SUBSCRIBED: if (!closing) onSubscribed(event.mid); break;
    case Kind::LINK_DOWN: if (!closing) onLinkDown(event.reason, event.generation); break;
    }
}

void Mqtt_Hub_Client::onConnack(int code)
{
    // A refused connection is only logged; connected_ stays false and no status is reported.
    if (code != 0) {
        logMessage(LOG_ERR, "Hub client: connection refused by the hub (%d)", code);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    // The twin response filter is always subscribed so that twin reads and reports get answers;
    // the others only for callbacks already set, so with only a message callback two filters go.
    std::vector<std::string> filters{kTwinResponseFilter};
    if (twinCallback_) filters.push_back(kDesiredPatchFilter);
    if (methodCallback_) filters.push_back(kMethodRequestFilter);
    if (messageCallback_) filters.push_back(cloudMessageFilter(deviceId_));
    int mid = -1;
    if (link_.subscribe(filters, &mid) == Mqtt_Link::Send_Result::HANDED_OVER) {
        // The mid is kept so that onSubscribed reacts only to the acknowledgement of this
        // subscription, not to a setter's later one.
        initialSubscribeMid_ = mid;
    }
    // Sends queued while the link was down go out now.
    outbox_.flush();
}

void Mqtt_Hub_Client::onSubscribed(int mid)
{
    std::vector<Reported_State_Callback> refused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An acknowledgement after a drop, or of another subscription, is ignored.
        if (!connected_ || mid != initialSubscribeMid_) {
            return;
        }
        initialSubscribeMid_ = -1;
        // Back from a drop: desired changes made meanwhile come with the full twin.
        if (authenticatedBefore_ && twinCallback_) {
            twin_.askTwin(nullptr);
        }
        authenticatedBefore_ = true;
        // The returned callbacks are answered with kReportedStateNoAnswer after the lock is
        // released.
        refused = twin_.linkReady();
    }
    answerNone(refused);
    // AUTHENTICATED is told only once the subscriptions are acknowledged, not at CONNACK.
    reportStatus(Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK);
}

void Mqtt_Hub_Client::onLinkDown(Hub_Connection_Reason reason, std::uint64_t generation)
{
    std::vector<Reported_State_Callback> unanswered;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pending sends and twin requests learn of the drop with the link's generation;
        // callbacks and status are told outside the lock.
        connected_ = false;
        initialSubscribeMid_ = -1;
        outbox_.linkDropped(generation);
        unanswered = twin_.linkDropped(generation);
    }
    answerNone(unanswered);
    reportStatus(Hub_Connection_Status::UNAUTHENTICATED, reason);
}

void Mqtt_Hub_Client::onPublished(int mid, std::uint64_t generation)
{
    Confirmation_Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = outbox_.acknowledge(generation, mid);
    }
    // Nothing is called when no callback came back for this acknowledgement.
    if (callback) {
        guarded("confirmation", [&] { callback(Hub_Confirmation::OK); });
    }
}

void Mqtt_Hub_Client::onMessage(const std::string& topic, const std::string& payload, bool closing)
{
    int status = 0;
    std::string requestId;
    std::string methodName;
    // While closing every such message is dropped; cloud-to-device messages never arrive here,
    // since queueEvent routes them to the other queue.
    if (closing) {
        return;
    } else if (parseTwinResponseTopic(topic, status, requestId)) {
        deliverTwinResponse(status, requestId, payload);
    } else if (isDesiredPatchTopic(topic)) {
        deliverDesiredPatch(payload);
    } else if (parseMethodTopic(topic, methodName, requestId)) {
        answerMethod(methodName, requestId, payload);
    } else {
        logMessage(LOG_DEBUG, "Hub client: message on unexpected topic %s", topic.c_str());
    }
}

void Mqtt_Hub_Client::deliverTwinResponse(int status, const std::string& requestId,
                                          const std::string& payload)
{
    Twin_Requests::Answer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The current twinCallback_ is passed in; the answer carries either a reported-state
        // callback or a twin callback.
        answer = twin_.answer(status, requestId, twinCallback_);
    }
    // With any status other than 200 the twin callback gets COMPLETE with an empty string.
    if (answer.reported) {
        guarded("reported state", [&] { answer.reported(status); });
    } else if (answer.twin) {
        // A refusal's body is the hub's error, not a twin.
        const std::string twin = status == 200 ? payload : std::string();
        guarded("twin get", [&] { answer.twin(Hub_Twin_Update_State::COMPLETE, twin); });
    }
}

void Mqtt_Hub_Client::deliverDesiredPatch(const std::string& payload)
{
    Twin_Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = twinCallback_;
    }
    if (callback) {
        guarded("twin", [&] { callback(Hub_Twin_Update_State::PARTIAL, payload); });
    }
}

void Mqtt_Hub_Client::answerMethod(const std::string& name, const std::string& requestId,
                                   const std::string& payload)
{
    Method_Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = methodCallback_;
    }
    // 500 stays when no method callback is set or it throws; the response is then empty.
    int status = 500;
    std::string response;
    if (callback) {
        guarded("method", [&] { status = callback(name, payload, response); });
    }
    // The lock is taken again so no response is published once the destructor has begun.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closing_) {
        link_.publish(methodResponseTopic(status, requestId), response, 1, nullptr);
    }
}

void Mqtt_Hub_Client::reportStatus(Hub_Connection_Status status, Hub_Connection_Reason reason)
{
    Connection_Status_Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reconnection attempts do not repeat UNAUTHENTICATED; giving up is always told.
        if (lastStatus_ && lastStatus_->first == status &&
            reason != Hub_Connection_Reason::RETRY_EXPIRED) {
            return;
        }
        lastStatus_ = std::make_pair(status, reason);
        callback = statusCallback_;
    }
    if (callback) {
        guarded("connection status", [&] { callback(status, reason); });
    }
}

std::optional<Mqtt_Hub_Client::Clock::time_point> Mqtt_Hub_Client::nextDeadline()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::optional<Clock::time_point> expiry = outbox_.nextDeadline();
    const std::optional<Clock::time_point> retry = twin_.nextRetry();
    // The earlier of the two times wins; with only one pending that one is used, and with none the
    // dispatcher waits without a deadline.
    if (expiry && retry) return std::min(*expiry, *retry);
    return expiry ? expiry : retry;
}

void Mqtt_Hub_Client::retryTwinRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    twin_.sendDue();
}

void Mqtt_Hub_Client::confirmExpiredAndRefused()
{
    std::vector<Confirmation_Callback> expired;
    std::vector<Confirmation_Callback> refused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Both lists are taken under one lock and confirmed after it is released.
        expired = outbox_.expire(Clock::now());
        refused = outbox_.takeRefused();
    }
    confirmAll(expired, Hub_Confirmation::MESSAGE_TIMEOUT);
    confirmAll(refused, Hub_Confirmation::ERROR);
}

void Mqtt_Hub_Client::completeAll()
{
    std::vector<Confirmation_Callback> refused;
    std::vector<Confirmation_Callback> outstanding;
    std::vector<Reported_State_Callback> unanswered;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Refused sends get ERROR first, then every send still held gets BECAUSE_DESTROY, then
        // each unanswered report gets kReportedStateNoAnswer.
        refused = outbox_.takeRefused();
        outstanding = outbox_.takeAll();
        unanswered = twin_.takeAll();
    }
    confirmAll(refused, Hub_Confirmation::ERROR);
    confirmAll(outstanding, Hub_Confirmation::BECAUSE_DESTROY);
    answerNone(unanswered);
}
