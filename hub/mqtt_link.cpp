#include "hub/mqtt_link.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "foundation/logger.h"
#include "foundation/platform.h"
#include "hub/hub_client.h"
#include "hub/hub_topics.h"

namespace {

// An idle link wakes this often for libmosquitto's keep-alive; a send and
// stop() wake it at once.
constexpr std::chrono::milliseconds kIdleWake{1000};

// True when the socket has hung up or failed.
bool hungUp(int socket)
{
    pollfd state{socket, 0, 0};
    return poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR)) != 0;
}

int millisecondsUntil(std::chrono::steady_clock::time_point until)
{
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(wait.count(), 0));
}

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

Hub_Connection_Reason reasonForLoopError(int rc, int lastConnack)
{
    if (lastConnack == -1) {
        return Hub_Connection_Reason::NO_NETWORK; // the connection never got as far as CONNACK
    }
    if (lastConnack == 4 || lastConnack == 5) {
        return Hub_Connection_Reason::BAD_CREDENTIAL; // refused: bad user name/password, not authorised
    }
    if (rc == MOSQ_ERR_KEEPALIVE) {
        return Hub_Connection_Reason::NO_PING_RESPONSE;
    }
    return Hub_Connection_Reason::COMMUNICATION_ERROR;
}

} // namespace

Hub_Result publishRefusal(int error)
{
    return error == MOSQ_ERR_PAYLOAD_SIZE || error == MOSQ_ERR_OVERSIZE_PACKET ? Hub_Result::INVALID_SIZE
                                                                               : Hub_Result::ERROR;
}

Mqtt_Link::Mqtt_Link(const Mqtt_Hub_Settings& settings, const std::string& hubHost,
                     const std::string& deviceId, Event_Sink sink)
    : settings_(settings), hubHost_(hubHost), deviceId_(deviceId), sink_(std::move(sink)),
      random_(std::random_device{}())
{
    initLibrary();
    stopWake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopWake_ < 0) {
        logMessage(LOG_ERR, "Hub client: no wake-up descriptor (%s): a stop during a TLS handshake may wait a second",
                   std::strerror(errno));
    }
    // A persistent session: what the hub holds for the device while it is away
    // (cloud-to-device messages above all) is delivered when it returns.
    mosq_ = mosquitto_new(deviceId_.c_str(), false, this);
    if (mosq_ == nullptr) {
        logMessage(LOG_ERR, "Hub client: cannot create MQTT handle for %s", deviceId_.c_str());
        return;
    }
    if (!configure()) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
}

bool Mqtt_Link::configure()
{
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Acknowledgements and answers go at once, not held back for the hub's
    // delayed acknowledgement of what went before.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_threaded_set(mosq_, true);
    mosquitto_connect_callback_set(mosq_, &Mqtt_Link::onConnect);
    mosquitto_publish_callback_set(mosq_, &Mqtt_Link::onPublish);
    mosquitto_subscribe_callback_set(mosq_, &Mqtt_Link::onSubscribe);
    mosquitto_message_callback_set(mosq_, &Mqtt_Link::onMessage);

    int rc = MOSQ_ERR_SUCCESS;
    if (settings_.tls == Mqtt_Hub_Settings::Tls::CA_FILE) {
        rc = mosquitto_tls_set(mosq_, settings_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    } else if (settings_.tls == Mqtt_Hub_Settings::Tls::SYSTEM_CA) {
        rc = mosquitto_tls_set(mosq_, nullptr, platform::kSystemCaDirectory, nullptr, nullptr,
                               nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS && settings_.tls != Mqtt_Hub_Settings::Tls::NONE) {
        rc = mosquitto_tls_opts_set(mosq_, 1 /* verify the peer */, "tlsv1.2", nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        logMessage(LOG_ERR, "Hub client: TLS set-up failed: %s", mosquitto_strerror(rc));
        return false;
    }
    return true;
}

void Mqtt_Link::resetHandle()
{
    // libmosquitto would send its unacknowledged messages again on the next
    // connection, expired ones included; the client resends what still counts.
    std::lock_guard<std::mutex> lock(sendMutex_);
    up_ = false;
    socketOpen_ = false;
    if (mosquitto_reinitialise(mosq_, deviceId_.c_str(), false, this) != MOSQ_ERR_SUCCESS ||
        !configure()) {
        logMessage(LOG_ERR, "Hub client: cannot reset the MQTT handle of %s", deviceId_.c_str());
    }
}

Mqtt_Link::~Mqtt_Link()
{
    stop();
    if (mosq_ != nullptr) {
        mosquitto_destroy(mosq_);
    }
    if (stopWake_ >= 0) close(stopWake_);
}

void Mqtt_Link::setKeepalive(int seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keepalive_ = seconds;
}

void Mqtt_Link::setTokenTimes(std::int64_t lifetimeSeconds, std::int64_t refreshSeconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tokenLifetime_ = lifetimeSeconds;
    tokenRefresh_ = refreshSeconds;
}

void Mqtt_Link::setRetryPolicy(Hub_Retry_Policy policy, std::size_t timeoutSeconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    policy_ = policy;
    retryTimeout_ = timeoutSeconds;
}

void Mqtt_Link::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable() && !stop_ && mosq_ != nullptr) {
        thread_ = std::thread(&Mqtt_Link::run, this);
    }
}

void Mqtt_Link::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (stopWake_ >= 0) eventfd_write(stopWake_, 1);
    {
        // A DISCONNECT queued on an open socket wakes the library's loop.
        std::lock_guard<std::mutex> handle(handleMutex_);
        std::lock_guard<std::mutex> send(sendMutex_);
        if (socketOpen_) mosquitto_disconnect(mosq_);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Mqtt_Link::stopRequested()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void Mqtt_Link::setUp(bool up)
{
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (up && !up_) ++generation_;
    up_ = up;
}

Mqtt_Link::Send_Result Mqtt_Link::publish(const std::string& topic, const std::string& payload,
                                          int qos, int* mid, int* error, std::uint64_t* generation)
{
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!up_) {
        return Send_Result::NOT_UP;
    }
    if (generation != nullptr) *generation = generation_;
    const int rc = mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, false);
    if (error != nullptr) *error = rc;
    // NO_CONN: the link dropped a moment ago; a QoS 1 message stays queued.
    // libmosquitto only queues it and wakes its loop on the link thread, which writes it.
    if (rc == MOSQ_ERR_SUCCESS || (rc == MOSQ_ERR_NO_CONN && qos > 0)) {
        return Send_Result::HANDED_OVER;
    }
    return rc == MOSQ_ERR_NO_CONN ? Send_Result::NOT_UP : Send_Result::FAILED;
}

Mqtt_Link::Send_Result Mqtt_Link::subscribe(const std::vector<std::string>& filters, int* mid)
{
    std::vector<char*> pointers;
    for (const auto& filter : filters) {
        pointers.push_back(const_cast<char*>(filter.c_str()));
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!up_) {
        return Send_Result::NOT_UP;
    }
    const int rc = mosquitto_subscribe_multiple(mosq_, mid, static_cast<int>(pointers.size()),
                                                pointers.data(), 1, 0, nullptr);
    return rc == MOSQ_ERR_SUCCESS ? Send_Result::HANDED_OVER : Send_Result::FAILED;
}

void Mqtt_Link::run()
{
    pthread_setname_np(pthread_self(), "hub-link"); // for top -H and the tests
    auto downSince = Clock::now();
    bool atOnce = false;     // the current attempt went without a wait
    bool holdingOff = false; // every attempt waits until a link stays up
    while (!stopRequested()) {
        Hub_Connection_Reason reason = connectOnce();
        bool accepted = false;
        if (reason == Hub_Connection_Reason::CONNECTION_OK) {
            reason = loopWhileUp(accepted);
            setUp(false);
            if (stopRequested()) {
                break;
            }
            resetHandle();
            // The retry time-out counts from the last time the hub accepted the
            // device, not from each attempt that got as far as a TCP connection.
            if (accepted) downSince = Clock::now();
        }
        Event event{Event::Kind::LINK_DOWN};
        event.reason = reason;
        event.generation = generation_;
        sink_(event);
        // A refresh of the token reconnects at once.
        if (reason == Hub_Connection_Reason::EXPIRED_SAS_TOKEN) {
            atOnce = true;
            continue;
        }
        // A dropout is mostly short: the first attempt after a link that was up
        // goes at once. Once a link made that way drops soon, every attempt
        // waits until a link stays up for the longest wait, so a hub (or a
        // second device of the same identity) that keeps dropping the device
        // is not hammered.
        if (accepted) {
            const bool droppedSoon = downSince - acceptedAt_ < settings_.retryMaximum;
            holdingOff = droppedSoon && (holdingOff || atOnce);
        }
        atOnce = accepted && !holdingOff;
        if (!waitBeforeRetry(downSince, atOnce)) {
            break;
        }
    }
    setUp(false);
    std::lock_guard<std::mutex> handle(handleMutex_);
    std::lock_guard<std::mutex> send(sendMutex_);
    socketOpen_ = false;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_write(mosq_, 1);
}

Hub_Connection_Reason Mqtt_Link::connectOnce()
{
    int keepalive;
    std::int64_t lifetime;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keepalive = keepalive_;
        lifetime = tokenLifetime_;
    }
    std::string password;
    if (settings_.credentials != nullptr &&
        !settings_.credentials->sasToken(hubHost_, deviceId_, lifetime, password)) {
        logMessage(LOG_ERR, "Hub client: no access token for %s", deviceId_.c_str());
        return Hub_Connection_Reason::BAD_CREDENTIAL;
    }
    const std::string user = hubUserName(hubHost_, deviceId_);
    mosquitto_username_pw_set(mosq_, user.c_str(),
                              settings_.credentials != nullptr ? password.c_str() : nullptr);
    const std::string host = settings_.connectHost.empty() ? hubHost_ : settings_.connectHost;
    lastConnack_ = -1;
    connackSeen_ = false;
    int rc;
    {
        std::lock_guard<std::mutex> handle(handleMutex_);
        rc = mosquitto_connect_async(mosq_, host.c_str(), settings_.port, keepalive);
        std::lock_guard<std::mutex> send(sendMutex_);
        socketOpen_ = rc == MOSQ_ERR_SUCCESS;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        logMessage(LOG_DEBUG, "Hub client: connecting to %s:%d failed: %s", host.c_str(),
                   settings_.port, mosquitto_strerror(rc));
        return Hub_Connection_Reason::NO_NETWORK;
    }
    return Hub_Connection_Reason::CONNECTION_OK;
}

std::chrono::milliseconds Mqtt_Link::tokenRenewalAfter()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // At the refresh time, and at 80% of the lifetime at the latest, so the hub
    // never sees the token expire and drop the link.
    constexpr std::int64_t kLongest = 100LL * 365 * 24 * 3600; // keeps the products in range
    std::chrono::milliseconds renewal(std::min(tokenLifetime_, kLongest) * 800);
    if (tokenRefresh_ > 0) {
        renewal = std::min(renewal, std::chrono::milliseconds(std::min(tokenRefresh_, kLongest) * 1000));
    }
    return renewal;
}

Hub_Connection_Reason Mqtt_Link::loopWhileUp(bool& accepted)
{
    const auto connectedAt = Clock::now();
    const auto connectDeadline = connectedAt + settings_.connectTimeout;
    const bool renewsToken = settings_.credentials != nullptr;
    const auto renewAt = connectedAt + tokenRenewalAfter();
    bool refreshing = false;
    while (!stopRequested()) {
        auto until = Clock::now() + kIdleWake;
        if (!accepted) until = std::min(until, connectDeadline);
        if (renewsToken && !refreshing) until = std::min(until, renewAt);
        bool closed = false;
        const int rc = runLoopOnce(until, closed);
        if (connackSeen_) {
            // Opened outside libmosquitto's callback, then told: what the
            // client sends on CONNACK finds the link up.
            connackSeen_ = false;
            if (lastConnack_ == 0) {
                accepted = true;
                acceptedAt_ = Clock::now();
                setUp(true);
            }
            Event event{Event::Kind::CONNACK};
            event.code = lastConnack_;
            sink_(event);
        }
        if (rc != MOSQ_ERR_SUCCESS || closed) {
            if (refreshing) {
                return Hub_Connection_Reason::EXPIRED_SAS_TOKEN;
            }
            logMessage(LOG_DEBUG, "Hub client: link lost: %s",
                       mosquitto_strerror(closed ? MOSQ_ERR_CONN_LOST : rc));
            return reasonForLoopError(rc, lastConnack_);
        }
        if (!accepted && Clock::now() >= connectDeadline) {
            logMessage(LOG_DEBUG, "Hub client: no connection to the hub within %lld ms",
                       static_cast<long long>(settings_.connectTimeout.count()));
            return Hub_Connection_Reason::NO_NETWORK;
        }
        if (renewsToken && !refreshing && Clock::now() >= renewAt) {
            // Reconnect with a fresh token before the current one expires.
            refreshing = true;
            mosquitto_disconnect(mosq_);
        }
    }
    return Hub_Connection_Reason::COMMUNICATION_ERROR;
}

int Mqtt_Link::runLoopOnce(Clock::time_point until, bool& closed)
{
    int wait = millisecondsUntil(until);
    if (handshakeUnderWay()) {
        // libmosquitto would wait for "writable" through the whole handshake
        // and so never sleep while the hub is silent: wait here for what
        // OpenSSL needs, then let the library's loop move the handshake on.
        waitForHandshake(wait);
        wait = 0;
    }
    // The library's own loop waits on the socket and on its wake-up pair, which
    // it writes for every packet it queues (so a send wakes it) and which only
    // this loop empties; it moves a pending TLS connect on in either direction.
    int rc = mosquitto_loop(mosq_, wait, 1);
    // Packets OpenSSL has already decrypted make the socket no more readable:
    // handle them now, not when the hub next sends a byte.
    for (int round = 0; rc == MOSQ_ERR_SUCCESS && round < 1000 && tlsBytesPending(); ++round) {
        rc = mosquitto_loop_read(mosq_, 1);
    }
    // libmosquitto reads nothing amiss on a TLS connection the peer refused
    // during the handshake: the hung-up socket itself ends the attempt.
    const int socket = mosquitto_socket(mosq_);
    closed = rc == MOSQ_ERR_SUCCESS && socket >= 0 && hungUp(socket);
    return rc;
}

bool Mqtt_Link::handshakeUnderWay()
{
    const auto* tls = static_cast<const SSL*>(mosquitto_ssl_get(mosq_));
    return tls != nullptr && mosquitto_socket(mosq_) >= 0 && SSL_is_init_finished(tls) == 0;
}

void Mqtt_Link::waitForHandshake(int timeoutMs)
{
    const auto* tls = static_cast<const SSL*>(mosquitto_ssl_get(mosq_));
    // Readable is always worth a round (the hub's answer, an alert, a hang-up);
    // writable only while OpenSSL has something to send (a TCP connect under
    // way says so too). A renegotiation that has just returned data wants
    // neither: the hub's next flight moves it on.
    short events = POLLIN;
    if (SSL_want_write(tls)) events |= POLLOUT;
    pollfd waiting[] = {{mosquitto_socket(mosq_), events, 0}, {stopWake_, POLLIN, 0}};
    poll(waiting, stopWake_ >= 0 ? 2 : 1, timeoutMs); // interrupted, it is one round early
}

bool Mqtt_Link::tlsBytesPending()
{
    const auto* tls = static_cast<const SSL*>(mosquitto_ssl_get(mosq_));
    return tls != nullptr && SSL_pending(tls) > 0;
}

bool Mqtt_Link::waitBeforeRetry(Clock::time_point downSince, bool atOnce)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (policy_ == Hub_Retry_Policy::NONE ||
        (retryTimeout_ > 0 && Clock::now() - downSince >= std::chrono::seconds(retryTimeout_))) {
        Event event{Event::Kind::LINK_DOWN};
        event.reason = Hub_Connection_Reason::RETRY_EXPIRED;
        lock.unlock();
        sink_(event);
        lock.lock();
        wake_.wait(lock, [this] { return stop_; });
        return false;
    }
    std::chrono::milliseconds delay = atOnce ? std::chrono::milliseconds(0) : settings_.retryMinimum;
    if (!atOnce && policy_ == Hub_Retry_Policy::RANDOM && settings_.retryMaximum > settings_.retryMinimum) {
        std::uniform_int_distribution<long long> pick(settings_.retryMinimum.count(),
                                                      settings_.retryMaximum.count());
        delay = std::chrono::milliseconds(pick(random_));
    }
    return !wake_.wait_for(lock, delay, [this] { return stop_; });
}

void Mqtt_Link::onConnect(mosquitto*, void* self, int code)
{
    auto* link = static_cast<Mqtt_Link*>(self);
    link->lastConnack_ = code;
    link->connackSeen_ = true;
}

void Mqtt_Link::onPublish(mosquitto*, void* self, int mid)
{
    auto* link = static_cast<Mqtt_Link*>(self);
    Event event{Event::Kind::PUBLISHED};
    event.mid = mid;
    event.generation = link->generation_; // written on this thread only
    link->sink_(event);
}

void Mqtt_Link::onSubscribe(mosquitto*, void* self, int mid, int, const int*)
{
    Event event{Event::Kind::SUBSCRIBED};
    event.mid = mid;
    static_cast<Mqtt_Link*>(self)->sink_(event);
}

void Mqtt_Link::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    Event event{Event::Kind::MESSAGE};
    event.topic = message->topic != nullptr ? message->topic : "";
    if (message->payload != nullptr && message->payloadlen > 0) {
        event.payload.assign(static_cast<const char*>(message->payload),
                             static_cast<std::size_t>(message->payloadlen));
    }
    static_cast<Mqtt_Link*>(self)->sink_(event);
}
