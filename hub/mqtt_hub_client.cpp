#include "hub/mqtt_hub_client.h"

#include <mosquitto.h>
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
    try {
        function();
    } catch (const std::exception& e) {
        logMessage(LOG_ERR, "Hub client: %s callback threw: %s", what, e.what());
    } catch (...) {
        logMessage(LOG_ERR, "Hub client: %s callback threw", what);
    }
}

Hub_Result refusalResult(int error)
{
    return error == MOSQ_ERR_PAYLOAD_SIZE || error == MOSQ_ERR_OVERSIZE_PACKET ? Hub_Result::INVALID_SIZE
                                                                               : Hub_Result::ERROR;
}

} // namespace

Mqtt_Hub_Client::Mqtt_Hub_Client(const Mqtt_Hub_Settings& settings, const std::string& hubHost,
                                 const std::string& deviceId)
    : hubHost_(hubHost), deviceId_(deviceId), twinRetryFirst_(settings.twinRetryFirst),
      twinRetryMaximum_(std::max(settings.twinRetryMaximum, settings.twinRetryFirst)),
      cloudMessageLimit_(std::max<std::size_t>(settings.cloudMessageQueueLimit, 1)),
      link_(settings, hubHost, deviceId, [this](Mqtt_Link::Event event) { queueEvent(std::move(event)); })
{
}

Mqtt_Hub_Client::~Mqtt_Hub_Client()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    {
        // A link thread waiting for room in the cloud-message queue goes on.
        std::lock_guard<std::mutex> lock(eventsMutex_);
        linkStopping_ = true;
    }
    cloudMessageRoom_.notify_all();
    link_.stop(); // no link event after this
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        dispatcherStop_ = true;
    }
    eventsReady_.notify_all();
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
        hasMessageCallback_ = true;
        startLocked();
    }
    wakeDispatcher(); // messages that came before it are delivered now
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
    twinRequests_[nextTwinRequest_++].callback = std::move(callback);
    sendTwinRequestsLocked(); // at once when the link stands, else once it does
    startLocked();
    return Hub_Result::OK;
}

Hub_Result Mqtt_Hub_Client::sendEventAsync(const Hub_Message& message,
                                           Confirmation_Callback callback)
{
    if (message.size() > kMaxEventBytes) {
        // The hub would drop the link on it, and it would go again on every new one.
        logMessage(LOG_ERR, "Hub client: event of %zu bytes refused, the hub takes %zu at most",
                   message.size(), kMaxEventBytes);
        return Hub_Result::INVALID_SIZE;
    }
    Outgoing_Event event;
    event.topic = eventTopic(deviceId_, encodePropertyBag(message));
    event.payload = message.body();
    Hub_Result result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return Hub_Result::ERROR;
        startLocked();
        if (callback && messageTimeoutMs_ > 0) {
            event.deadline = Clock::now() + std::chrono::milliseconds(messageTimeoutMs_);
        }
        event.callback = std::move(callback);
        const std::uint64_t id = nextEvent_++;
        if (event.deadline) deadlines_.emplace(*event.deadline, id);
        unsent_.insert(id);
        outbox_.emplace(id, std::move(event));
        result = flushEventsLocked(id);
    }
    wakeDispatcher(); // it re-reads the next deadline and confirms what was refused
    return result;
}

Hub_Result Mqtt_Hub_Client::sendReportedState(const std::string& document,
                                              Reported_State_Callback callback)
{
    if (document.empty()) {
        return Hub_Result::INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return Hub_Result::ERROR;
    startLocked();
    const std::string requestId = nextRequestIdLocked();
    Reported_State& state = pendingReported_[requestId];
    state.document = document;
    state.callback = std::move(callback);
    int error = 0;
    if (subscribed_ && publishReportedLocked(requestId, state, &error) == Mqtt_Link::Send_Result::FAILED) {
        logMessage(LOG_ERR, "Hub client: reported state refused: %s", mosquitto_strerror(error));
        pendingReported_.erase(requestId);
        return refusalResult(error);
    }
    return Hub_Result::OK;
}

std::size_t Mqtt_Hub_Client::queuedCloudMessages()
{
    std::lock_guard<std::mutex> lock(eventsMutex_);
    return cloudMessages_.size();
}

void Mqtt_Hub_Client::eraseEventLocked(std::map<std::uint64_t, Outgoing_Event>::iterator event)
{
    unsent_.erase(event->first);
    if (event->second.handedOver) {
        inFlight_.erase({event->second.generation, event->second.mid});
    }
    if (event->second.deadline) {
        deadlines_.erase({*event->second.deadline, event->first});
    }
    outbox_.erase(event);
}

Hub_Result Mqtt_Hub_Client::flushEventsLocked(std::uint64_t watched)
{
    Hub_Result watchedResult = Hub_Result::OK;
    while (!unsent_.empty()) {
        const auto it = outbox_.find(*unsent_.begin());
        Outgoing_Event& event = it->second;
        int error = 0;
        const auto result =
            link_.publish(event.topic, event.payload, 1, &event.mid, &error, &event.generation);
        if (result == Mqtt_Link::Send_Result::NOT_UP) {
            break; // the rest waits behind it, in order
        }
        if (result == Mqtt_Link::Send_Result::HANDED_OVER) {
            unsent_.erase(unsent_.begin());
            event.handedOver = true;
            inFlight_[{event.generation, event.mid}] = it->first;
            continue;
        }
        logMessage(LOG_ERR, "Hub client: publish refused: %s", mosquitto_strerror(error));
        if (it->first == watched) {
            watchedResult = refusalResult(error);
        } else if (event.callback) {
            refused_.push_back(std::move(event.callback));
        }
        eraseEventLocked(it);
    }
    return watchedResult;
}

Mqtt_Link::Send_Result Mqtt_Hub_Client::publishReportedLocked(const std::string& requestId,
                                                              Reported_State& state, int* error)
{
    const auto result =
        link_.publish(twinReportedTopic(requestId), state.document, 1, nullptr, error, &state.generation);
    state.sent = result == Mqtt_Link::Send_Result::HANDED_OVER;
    return result;
}

void Mqtt_Hub_Client::sendReportedLocked(Completions& done)
{
    if (!subscribed_) {
        return;
    }
    for (auto it = pendingReported_.begin(); it != pendingReported_.end();) {
        int error = 0;
        if (it->second.sent || publishReportedLocked(it->first, it->second, &error) !=
                                   Mqtt_Link::Send_Result::FAILED) {
            ++it;
            continue;
        }
        logMessage(LOG_ERR, "Hub client: queued reported state refused: %s", mosquitto_strerror(error));
        if (it->second.callback) {
            done.push_back([callback = std::move(it->second.callback)] {
                guarded("reported state", [&] { callback(kReportedStateNoAnswer); });
            });
        }
        it = pendingReported_.erase(it);
    }
}

void Mqtt_Hub_Client::sendTwinRequestsLocked()
{
    if (!subscribed_) {
        return; // the answer could not arrive yet
    }
    const auto now = Clock::now();
    for (auto& entry : twinRequests_) {
        Twin_Request& request = entry.second;
        if (!request.requestId.empty() || request.waitForNewLink ||
            (request.retryAt && *request.retryAt > now)) {
            continue;
        }
        request.retryAt.reset();
        request.requestId = nextRequestIdLocked();
        // QoS 0: a request lost with the link is asked again on the next one.
        if (link_.publish(twinGetTopic(request.requestId), "", 0, nullptr) !=
            Mqtt_Link::Send_Result::HANDED_OVER) {
            request.requestId.clear();
        }
    }
}

std::chrono::milliseconds Mqtt_Hub_Client::twinRetryDelay(int refusals) const
{
    std::chrono::milliseconds wait = twinRetryFirst_;
    for (int i = 1; i < refusals && wait < twinRetryMaximum_; ++i) {
        wait *= 2;
    }
    return std::min(wait, twinRetryMaximum_);
}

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
    if (connected_) {
        link_.subscribe({filter}, nullptr);
    }
}

std::string Mqtt_Hub_Client::nextRequestIdLocked()
{
    return std::to_string(nextRequestId_++);
}

void Mqtt_Hub_Client::wakeDispatcher()
{
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        wakeRequested_ = true;
    }
    eventsReady_.notify_all();
}

void Mqtt_Hub_Client::queueEvent(Mqtt_Link::Event event)
{
    std::string bag;
    const bool cloudMessage =
        event.kind == Mqtt_Link::Event::Kind::MESSAGE && parseCloudMessageTopic(deviceId_, event.topic, bag);
    {
        std::unique_lock<std::mutex> lock(eventsMutex_);
        if (cloudMessage) {
            // Holding the link thread here stops reading from the hub, which
            // keeps what it has not delivered yet: nothing is lost, memory is bounded.
            cloudMessageRoom_.wait(lock, [this] {
                return cloudMessages_.size() < cloudMessageLimit_ || linkStopping_;
            });
            cloudMessages_.push_back(std::move(event));
        } else {
            events_.push_back(std::move(event));
        }
    }
    eventsReady_.notify_all();
}

void Mqtt_Hub_Client::dispatch()
{
    pthread_setname_np(pthread_self(), "hub-client");
    for (;;) {
        const std::optional<Clock::time_point> deadline = nextDeadline();
        std::deque<Mqtt_Link::Event> batch;
        bool stop;
        {
            std::unique_lock<std::mutex> lock(eventsMutex_);
            auto ready = [this] {
                return !events_.empty() || wakeRequested_ || dispatcherStop_ ||
                       (!cloudMessages_.empty() && hasMessageCallback_);
            };
            if (deadline) {
                eventsReady_.wait_until(lock, *deadline, ready);
            } else {
                eventsReady_.wait(lock, ready);
            }
            batch.swap(events_);
            wakeRequested_ = false;
            stop = dispatcherStop_;
        }
        for (const auto& event : batch) {
            handle(event, stop);
        }
        expireEvents();
        confirmRefused();
        if (stop) {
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
        callback = messageCallback_;
    }
    if (!callback) {
        return false; // held until one is registered
    }
    std::optional<Mqtt_Link::Event> next;
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        if (cloudMessages_.empty()) {
            return false;
        }
        next = std::move(cloudMessages_.front());
        cloudMessages_.pop_front();
    }
    cloudMessageRoom_.notify_all();
    std::string bag;
    parseCloudMessageTopic(deviceId_, next->topic, bag);
    Hub_Message message = Hub_Message::createFromByteArray(next->payload);
    decodePropertyBag(bag, message);
    guarded("message", [&] {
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
    if (code != 0) {
        logMessage(LOG_ERR, "Hub client: connection refused by the hub (%d)", code);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        std::vector<std::string> filters{kTwinResponseFilter};
        if (twinCallback_) filters.push_back(kDesiredPatchFilter);
        if (methodCallback_) filters.push_back(kMethodRequestFilter);
        if (messageCallback_) filters.push_back(cloudMessageFilter(deviceId_));
        int mid = -1;
        if (link_.subscribe(filters, &mid) == Mqtt_Link::Send_Result::HANDED_OVER) {
            initialSubscribeMid_ = mid;
        }
        flushEventsLocked(0);
    }
}

void Mqtt_Hub_Client::onSubscribed(int mid)
{
    Completions done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_ || mid != initialSubscribeMid_) {
            return;
        }
        initialSubscribeMid_ = -1;
        subscribed_ = true;
        // Back from a drop: desired changes made meanwhile come with the full twin.
        if (authenticatedBefore_ && twinCallback_) {
            const bool asked = std::any_of(twinRequests_.begin(), twinRequests_.end(),
                                           [](const auto& entry) { return !entry.second.callback; });
            if (!asked) twinRequests_[nextTwinRequest_++];
        }
        authenticatedBefore_ = true;
        sendReportedLocked(done);
        sendTwinRequestsLocked();
    }
    for (auto& completion : done) completion();
    reportStatus(Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK);
}

void Mqtt_Hub_Client::onLinkDown(Hub_Connection_Reason reason, std::uint64_t generation)
{
    std::vector<Reported_State_Callback> unanswered;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = false;
        initialSubscribeMid_ = -1;
        subscribed_ = false;
        // The link forgot what it was sending: it all goes again on the next one,
        // except what a newer link (already up) took.
        while (!inFlight_.empty() && inFlight_.begin()->first.first <= generation) {
            const std::uint64_t id = inFlight_.begin()->second;
            inFlight_.erase(inFlight_.begin());
            const auto event = outbox_.find(id);
            if (event != outbox_.end()) {
                event->second.handedOver = false;
                unsent_.insert(id);
            }
        }
        // Their answers are lost with the link. A reported state is not sent
        // again (the hub may have applied it); its sender hears no answer came.
        for (auto it = pendingReported_.begin(); it != pendingReported_.end();) {
            if (it->second.sent && it->second.generation <= generation) {
                unanswered.push_back(std::move(it->second.callback));
                it = pendingReported_.erase(it);
            } else {
                ++it;
            }
        }
        // A twin request is asked again on the next link.
        for (auto& entry : twinRequests_) {
            entry.second.requestId.clear();
            entry.second.retryAt.reset();
            entry.second.refusals = 0;
            entry.second.waitForNewLink = false;
        }
    }
    for (auto& callback : unanswered) {
        if (callback) guarded("reported state", [&] { callback(kReportedStateNoAnswer); });
    }
    reportStatus(Hub_Connection_Status::UNAUTHENTICATED, reason);
}

void Mqtt_Hub_Client::onPublished(int mid, std::uint64_t generation)
{
    Confirmation_Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto inFlight = inFlight_.find({generation, mid});
        if (inFlight == inFlight_.end()) {
            return; // not an event, or one that timed out
        }
        const auto found = outbox_.find(inFlight->second);
        if (found == outbox_.end()) {
            inFlight_.erase(inFlight);
            return;
        }
        callback = std::move(found->second.callback);
        eraseEventLocked(found);
    }
    if (callback) {
        guarded("confirmation", [&] { callback(Hub_Confirmation::OK); });
    }
}

void Mqtt_Hub_Client::onMessage(const std::string& topic, const std::string& payload, bool closing)
{
    int status = 0;
    std::string requestId;
    std::string methodName;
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
    Twin_Callback twin;
    Reported_State_Callback reported;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto asked = std::find_if(twinRequests_.begin(), twinRequests_.end(), [&](const auto& entry) {
            return entry.second.requestId == requestId;
        });
        if (asked != twinRequests_.end()) {
            Twin_Request& request = asked->second;
            request.requestId.clear();
            if (status == 200) {
                twin = request.callback ? std::move(request.callback) : twinCallback_;
                twinRequests_.erase(asked);
            } else if (status == 429 || (status >= 500 && status <= 599)) {
                // Throttled or a passing fault of the hub: ask again, waiting longer each time.
                const auto wait = twinRetryDelay(++request.refusals);
                request.retryAt = Clock::now() + wait;
                logMessage(LOG_WARNING, "Hub client: twin request answered %d, asking again in %lld ms",
                           status, static_cast<long long>(wait.count()));
            } else {
                request.waitForNewLink = true;
                logMessage(LOG_ERR, "Hub client: twin request answered %d", status);
            }
        } else {
            auto found = pendingReported_.find(requestId);
            if (found == pendingReported_.end()) {
                return;
            }
            reported = std::move(found->second.callback);
            pendingReported_.erase(found);
        }
    }
    if (reported) {
        guarded("reported state", [&] { reported(status); });
    } else if (twin) {
        guarded("twin get", [&] { twin(Hub_Twin_Update_State::COMPLETE, payload); });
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
    int status = 500;
    std::string response;
    if (callback) {
        guarded("method", [&] { status = callback(name, payload, response); });
    }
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
    std::optional<Clock::time_point> next;
    auto consider = [&](const std::optional<Clock::time_point>& at) {
        if (at && (!next || *at < *next)) next = at;
    };
    if (!deadlines_.empty()) consider(deadlines_.begin()->first);
    for (const auto& entry : twinRequests_) consider(entry.second.retryAt);
    return next;
}

void Mqtt_Hub_Client::retryTwinRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    sendTwinRequestsLocked();
}

void Mqtt_Hub_Client::expireEvents()
{
    std::vector<Confirmation_Callback> expired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = Clock::now();
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            // Gone from the client: the sender was told, and it is never sent again.
            const auto event = outbox_.find(deadlines_.begin()->second);
            if (event == outbox_.end()) {
                deadlines_.erase(deadlines_.begin());
                continue;
            }
            expired.push_back(std::move(event->second.callback));
            eraseEventLocked(event);
        }
    }
    for (auto& callback : expired) {
        guarded("confirmation", [&] { callback(Hub_Confirmation::MESSAGE_TIMEOUT); });
    }
}

void Mqtt_Hub_Client::confirmRefused()
{
    std::vector<Confirmation_Callback> refused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refused.swap(refused_);
    }
    for (auto& callback : refused) {
        guarded("confirmation", [&] { callback(Hub_Confirmation::ERROR); });
    }
}

void Mqtt_Hub_Client::completeAll()
{
    confirmRefused();
    std::map<std::uint64_t, Outgoing_Event> events;
    std::map<std::string, Reported_State> reported;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.swap(outbox_);
        unsent_.clear();
        inFlight_.clear();
        deadlines_.clear();
        reported.swap(pendingReported_);
        twinRequests_.clear(); // never answered once the client is gone
    }
    for (auto& entry : events) {
        if (entry.second.callback) {
            guarded("confirmation", [&] { entry.second.callback(Hub_Confirmation::BECAUSE_DESTROY); });
        }
    }
    for (auto& entry : reported) {
        if (entry.second.callback) {
            guarded("reported state", [&] { entry.second.callback(kReportedStateNoAnswer); });
        }
    }
}
