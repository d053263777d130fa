/*
 * Implements the scripted hub: each Fake_Hub_Client forwards its calls, tagged with its id, to the
 * Fake_Hub that created it, which records them under one mutex and keeps a callback slot per
 * client. Test code plays the hub by copying a callback out of a slot under the lock and running
 * it unlocked, counting it in the slot's running count. A client's destruction marks its slot
 * dead, waits on idle_ until that count is zero, then answers what it left pending. Registering a
 * status callback starts an acceptor thread that reports AUTHENTICATED and then hands over held
 * messages; playing the hub toward that client waits until the acceptance has been delivered.
 */
#include "tests/support/fake_hub_client.h"

#include <algorithm>
#include <thread>

// Holds only a reference to its hub and its id, so the hub must outlive it; null callbacks are
// refused here, before the hub sees them, so they never count as registration attempts.
class Fake_Hub_Client : public Hub_Client_Iface {
public:
    Fake_Hub_Client(Fake_Hub& hub, int id) : hub_(hub), id_(id) {}
    // Runs the hub's teardown for this id, which blocks until this client's callbacks running on
    // other threads have returned.
    ~Fake_Hub_Client() override { hub_.clientDestroyed(id_); }

    Hub_Result setOption(const std::string& name, std::int64_t value) override
    {
        return hub_.clientSetOption(name, value);
    }
    Hub_Result setRetryPolicy(Hub_Retry_Policy policy, std::size_t timeoutSeconds) override
    {
        return hub_.clientSetRetryPolicy(policy, timeoutSeconds);
    }
    Hub_Result setConnectionStatusCallback(Connection_Status_Callback callback) override
    {
        if (!callback) return Hub_Result::INVALID_ARG;
        // Capturing callback by reference works because clientRegister runs store synchronously,
        // under the hub's lock, before returning.
        const Hub_Result result = hub_.clientRegister(id_, "status", [&](Fake_Hub::Client_Slot& slot) {
            slot.status = std::move(callback);
        });
        // The acceptor starts only after a successful registration, so a status callback that
        // failed to register never receives AUTHENTICATED.
        if (result == Hub_Result::OK) hub_.clientAcceptLater(id_);
        return result;
    }
    Hub_Result setMethodCallback(Method_Callback callback) override
    {
        if (!callback) return Hub_Result::INVALID_ARG;
        return hub_.clientRegister(id_, "method", [&](Fake_Hub::Client_Slot& slot) {
            slot.method = std::move(callback);
        });
    }
    Hub_Result setMessageCallback(Message_Callback callback) override
    {
        if (!callback) return Hub_Result::INVALID_ARG;
        return hub_.clientRegister(id_, "message", [&](Fake_Hub::Client_Slot& slot) {
            slot.message = std::move(callback);
        });
    }
    Hub_Result setTwinCallback(Twin_Callback callback) override
    {
        if (!callback) return Hub_Result::INVALID_ARG;
        return hub_.clientRegister(id_, "twin", [&](Fake_Hub::Client_Slot& slot) {
            slot.twin = std::move(callback);
        });
    }
    Hub_Result getTwinAsync(Twin_Callback callback) override
    {
        if (!callback) return Hub_Result::INVALID_ARG;
        return hub_.clientGetTwin(id_, std::move(callback));
    }
    // No null check here: an empty callback makes the event untracked rather than refused.
    Hub_Result sendEventAsync(const Hub_Message& message, Confirmation_Callback callback) override
    {
        return hub_.clientSendEvent(id_, message, std::move(callback));
    }
    Hub_Result sendReportedState(const std::string& document,
                                 Reported_State_Callback callback) override
    {
        return hub_.clientSendReported(id_, document, std::move(callback));
    }

private:
    Fake_Hub& hub_;
    const int id_;
};

std::unique_ptr<Hub_Client_Iface> Fake_Hub::createFromDeviceAuth(const std::string& hubHost,
                                                                 const std::string& deviceId,
                                                                 Hub_Transport transport)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Every call is recorded, including one that failNextCreate turns into a null client.
    creations_.push_back({hubHost, deviceId, transport});
    if (failNextCreate_) {
        failNextCreate_ = false;
        return nullptr;
    }
    // Ids start at 1 and only grow, so the highest live id is the newest client and 0 can mean no
    // client in withCallback.
    const int id = nextClient_++;
    // The pending registration fault moves to this client only and is cleared, so it never carries
    // over to a later client.
    clients_[id].failRegistration = failRegistration_;
    failRegistration_ = 0;
    return std::make_unique<Fake_Hub_Client>(*this, id);
}

void Fake_Hub::failNextCreate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    failNextCreate_ = true;
}

void Fake_Hub::failOption(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failOptions_.insert(name);
}

void Fake_Hub::failRetryPolicy()
{
    std::lock_guard<std::mutex> lock(mutex_);
    failRetryPolicy_ = true;
}

void Fake_Hub::failRegistration(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failRegistration_ = n;
}

void Fake_Hub::acceptDevices(bool accept)
{
    std::lock_guard<std::mutex> lock(mutex_);
    acceptDevices_ = accept;
}

Fake_Hub::~Fake_Hub()
{
    awaitAcceptances();
}

void Fake_Hub::awaitAcceptances()
{
    // The threads are taken out under the lock and joined outside it, because each acceptor locks
    // mutex_ itself and joining while holding it would deadlock; acceptors started after the swap
    // are left for a later call.
    std::vector<std::thread> acceptors;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        acceptors.swap(acceptors_);
    }
    for (std::thread& acceptor : acceptors) {
        acceptor.join();
    }
}

void Fake_Hub::clientAcceptLater(int client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (acceptDevices_) {
        // accepting is set here, before the thread exists, so awaitAcceptanceOf already waits in
        // the gap before the acceptor takes the lock; with acceptDevices(false) it stays false and
        // nothing waits.
        clients_[client].accepting = true;
        acceptors_.emplace_back([this, client] { clientAccept(client); });
    }
}

void Fake_Hub::clientAccept(int client)
{
    Hub_Client_Iface::Connection_Status_Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = clients_.find(client);
        // The callback is copied and counted as running under the lock, then called unlocked so it
        // may call back into the hub; a dead or erased client gets nothing.
        if (found != clients_.end() && found->second.status && beginCallback(client)) {
            callback = found->second.status;
        }
    }
    if (callback) {
        callback(Hub_Connection_Status::AUTHENTICATED, Hub_Connection_Reason::CONNECTION_OK);
        endCallback(client);
    }
    {
        // accepting is cleared even when nothing was delivered, and the notify below lets waiters
        // in awaitAcceptanceOf move on.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = clients_.find(client);
        if (found != clients_.end()) found->second.accepting = false;
    }
    idle_.notify_all();
    // Held messages follow the status on this same acceptor thread, in the order a real client
    // would report them.
    handOverHeldMessages(client);
}

void Fake_Hub::awaitAcceptanceOf(std::unique_lock<std::mutex>& lock, int client)
{
    idle_.wait(lock, [&] {
        const auto found = clients_.find(client);
        return found == clients_.end() || !found->second.accepting;
    });
}

void Fake_Hub::holdMessage(const Hub_Message& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(message);
}

void Fake_Hub::handOverHeldMessages(int client)
{
    Hub_Client_Iface::Message_Callback deliver;
    std::vector<Hub_Message> held;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // With nothing held the hand-over ends here; messages held afterwards wait for the next
        // acceptance.
        if (held_.empty()) return;
        // Waits, lock released, until the client registers a message callback (clientRegister
        // notifies) or is destroyed (clientDestroyed notifies); a dead or erased client leaves the
        // messages held.
        idle_.wait(lock, [&] {
            const auto found = clients_.find(client);
            return found == clients_.end() || !found->second.alive || found->second.message;
        });
        if (!beginCallback(client)) return;
        deliver = clients_[client].message;
        // Swapping empties held_, so each held message reaches one client only; the dispositions
        // deliver returns are dropped.
        held.swap(held_);
    }
    for (const Hub_Message& message : held) {
        deliver(message);
    }
    endCallback(client);
}

void Fake_Hub::failNextSend(Hub_Result result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failNextSend_ = result;
}

void Fake_Hub::failNextReportedState(Hub_Result result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failNextReported_ = result;
}

std::vector<Fake_Hub::Create_Call> Fake_Hub::creations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return creations_;
}

int Fake_Hub::liveClients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int live = 0;
    for (const auto& entry : clients_) live += entry.second.alive ? 1 : 0;
    return live;
}

int Fake_Hub::destroyedClients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
}

std::vector<std::pair<std::string, std::int64_t>> Fake_Hub::options() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

std::optional<std::pair<Hub_Retry_Policy, std::size_t>> Fake_Hub::retryPolicy() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return retryPolicy_;
}

std::vector<std::string> Fake_Hub::registrations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return registrationNames_;
}

std::vector<Fake_Hub_Event> Fake_Hub::events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> Fake_Hub::reportedStates() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reported_;
}

Hub_Result Fake_Hub::clientSetOption(const std::string& name, std::int64_t value)
{
    // Validation runs first and unlocked, so an option validateHubOption rejects answers its
    // result even if failOption named it; only accepted options are recorded.
    const Hub_Result valid = validateHubOption(name.c_str(), value);
    if (valid != Hub_Result::OK) return valid;
    std::lock_guard<std::mutex> lock(mutex_);
    if (failOptions_.count(name) > 0) return Hub_Result::ERROR;
    options_.emplace_back(name, value);
    return Hub_Result::OK;
}

Hub_Result Fake_Hub::clientSetRetryPolicy(Hub_Retry_Policy policy, std::size_t timeout)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failRetryPolicy_) return Hub_Result::ERROR;
    retryPolicy_ = std::make_pair(policy, timeout);
    return Hub_Result::OK;
}

Hub_Result Fake_Hub::clientRegister(int client, const char* name,
                                    const std::function<void(Client_Slot&)>& store)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Client_Slot& slot = clients_[client];
    // The attempt is counted even when it fails, and failRegistration 0 never matches since the
    // count starts at 1; e.g. with failRegistration(2) the second registration answers ERROR,
    // stores and names nothing, and the third succeeds.
    if (++slot.registrations == slot.failRegistration) return Hub_Result::ERROR;
    store(slot);
    registrationNames_.push_back(name);
    idle_.notify_all(); // a hand-over of held messages may wait for it
    return Hub_Result::OK;
}

Hub_Result Fake_Hub::clientGetTwin(int client, Hub_Client_Iface::Twin_Callback callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Client_Slot& slot = clients_[client];
    // getTwinAsync shares the attempt counter with the callback registrations, so it can be the
    // failing n-th one.
    if (++slot.registrations == slot.failRegistration) return Hub_Result::ERROR;
    registrationNames_.push_back("twinGet");
    ++twinGetRequests_;
    pendingTwinGets_.push_back(Pending_Twin_Get{client, std::move(callback)});
    return Hub_Result::OK;
}

int Fake_Hub::twinGetRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return twinGetRequests_;
}

int Fake_Hub::pendingTwinGets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(pendingTwinGets_.size());
}

Hub_Result Fake_Hub::clientSendEvent(int client, const Hub_Message& message,
                                     Hub_Client_Iface::Confirmation_Callback callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The one-shot fault is checked before the size limit, and a send it fails is not recorded as
    // an event.
    if (failNextSend_) {
        const Hub_Result result = *failNextSend_;
        failNextSend_.reset();
        return result;
    }
    if (message.size() > kMaxEventBytes) return Hub_Result::INVALID_SIZE;
    Fake_Hub_Event event;
    event.message = message;
    event.tracked = static_cast<bool>(callback);
    if (callback) {
        // Keyed by the index the event is about to take in events_, so confirmEvent(i) matches
        // events()[i]; untracked events get no entry and cannot be confirmed.
        pendingEvents_[events_.size()] = Pending_Confirmation{client, std::move(callback)};
    }
    events_.push_back(std::move(event));
    return Hub_Result::OK;
}

Hub_Result Fake_Hub::clientSendReported(int client, const std::string& document,
                                        Hub_Client_Iface::Reported_State_Callback callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failNextReported_) {
        const Hub_Result result = *failNextReported_;
        failNextReported_.reset();
        return result;
    }
    if (document.empty()) return Hub_Result::INVALID_ARG;
    // reported_ and pendingReported_ grow together, so an index into reportedStates() is the one
    // answerReportedState takes; a null callback is still recorded.
    reported_.push_back(document);
    pendingReported_.push_back(Pending_Reported{client, std::move(callback)});
    return Hub_Result::OK;
}

void Fake_Hub::clientDestroyed(int client)
{
    std::vector<Hub_Client_Iface::Confirmation_Callback> outstanding;
    std::vector<Hub_Client_Iface::Reported_State_Callback> unanswered;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Client_Slot& slot = clients_[client];
        // Marking the slot dead first makes beginCallback refuse new callbacks; the wait then lets
        // those already running finish, and the slot reference stays valid because the slot is
        // erased only at the end.
        slot.alive = false;
        idle_.notify_all(); // a hand-over of held messages waiting for this client gives up
        idle_.wait(lock, [&] { return slot.running == 0; });
        for (auto it = pendingEvents_.begin(); it != pendingEvents_.end();) {
            if (it->second.client == client) {
                // The event's record shows BECAUSE_DESTROY before its callback below is called.
                events_[it->first].confirmation = Hub_Confirmation::BECAUSE_DESTROY;
                outstanding.push_back(std::move(it->second.callback));
                it = pendingEvents_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& pending : pendingReported_) {
            if (pending.client == client && !pending.answered) {
                pending.answered = true;
                if (pending.callback) unanswered.push_back(std::move(pending.callback));
            }
        }
        // A destroyed client's twin requests are never answered.
        pendingTwinGets_.erase(std::remove_if(pendingTwinGets_.begin(), pendingTwinGets_.end(),
                                              [&](const Pending_Twin_Get& get) { return get.client == client; }),
                               pendingTwinGets_.end());
        ++destroyed_;
    }
    // These callbacks run after the lock is released, on the destroying thread, so they may call
    // into the hub.
    for (auto& callback : outstanding) {
        callback(Hub_Confirmation::BECAUSE_DESTROY);
    }
    for (auto& callback : unanswered) {
        callback(kReportedStateNoAnswer);
    }
    // Until this erase the slot stays, marked dead, so any late beginCallback is turned away
    // instead of finding no slot.
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(client);
}

bool Fake_Hub::beginCallback(int client)
{
    // Callers hold mutex_; a missing or dead client is refused.
    auto found = clients_.find(client);
    if (found == clients_.end() || !found->second.alive) return false;
    ++found->second.running;
    return true;
}

void Fake_Hub::endCallback(int client)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The slot is still there because clientDestroyed waits for running to reach zero before
        // erasing it; the notify wakes that wait.
        --clients_[client].running;
    }
    idle_.notify_all();
}

template <typename Get, typename Call>
bool Fake_Hub::withCallback(Get get, Call call)
{
    int client = 0;
    decltype(get(std::declval<Client_Slot&>())) callback;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Reverse order over the map picks the highest live id, the newest client.
        for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
            if (it->second.alive) {
                client = it->first;
                break;
            }
        }
        if (client == 0) return false;
        // awaitAcceptanceOf drops the lock while waiting, so the client may have died meanwhile;
        // beginCallback checks again.
        awaitAcceptanceOf(lock, client);
        callback = get(clients_[client]);
        if (!callback || !beginCallback(client)) return false;
    }
    // The copied callback runs unlocked but counted as running, so the client's destruction waits
    // for it.
    call(callback);
    endCallback(client);
    return true;
}

std::optional<Hub_Message_Disposition> Fake_Hub::deliverMessage(const Hub_Message& message)
{
    std::optional<Hub_Message_Disposition> disposition;
    withCallback([](Client_Slot& slot) { return slot.message; },
                 [&](const Hub_Client_Iface::Message_Callback& callback) {
                     disposition = callback(message);
                 });
    // Stays nullopt when there is no live client or it registered no message callback.
    return disposition;
}

bool Fake_Hub::pushTwin(Hub_Twin_Update_State state, const std::string& payload)
{
    return withCallback([](Client_Slot& slot) { return slot.twin; },
                        [&](const Hub_Client_Iface::Twin_Callback& callback) {
                            callback(state, payload);
                        });
}

bool Fake_Hub::answerTwinGet(Hub_Twin_Update_State state, const std::string& payload)
{
    Pending_Twin_Get pending;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (pendingTwinGets_.empty()) return false;
        awaitAcceptanceOf(lock, pendingTwinGets_.front().client);
        // Checked again because the wait released the lock; the request leaves the queue only when
        // its client is still alive.
        if (pendingTwinGets_.empty() || !beginCallback(pendingTwinGets_.front().client)) return false;
        pending = std::move(pendingTwinGets_.front());
        pendingTwinGets_.erase(pendingTwinGets_.begin());
    }
    pending.callback(state, payload);
    endCallback(pending.client);
    return true;
}

std::optional<std::pair<int, std::string>> Fake_Hub::invokeMethod(const std::string& name,
                                                                  const std::string& payload)
{
    std::optional<std::pair<int, std::string>> answer;
    withCallback([](Client_Slot& slot) { return slot.method; },
                 [&](const Hub_Client_Iface::Method_Callback& callback) {
                     std::string response;
                     const int status = callback(name, payload, response);
                     answer = std::make_pair(status, response);
                 });
    return answer;
}

bool Fake_Hub::setConnectionStatus(Hub_Connection_Status status, Hub_Connection_Reason reason)
{
    return withCallback([](Client_Slot& slot) { return slot.status; },
                        [&](const Hub_Client_Iface::Connection_Status_Callback& callback) {
                            callback(status, reason);
                        });
}

bool Fake_Hub::confirmEvent(std::size_t index, Hub_Confirmation result)
{
    Pending_Confirmation pending;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto found = pendingEvents_.find(index);
        if (found == pendingEvents_.end()) return false;
        awaitAcceptanceOf(lock, found->second.client);
        // Looked up again since the wait released the lock and another thread may have confirmed
        // the event or destroyed its client.
        found = pendingEvents_.find(index);
        if (found == pendingEvents_.end() || !beginCallback(found->second.client)) return false;
        pending = std::move(found->second);
        pendingEvents_.erase(found);
        // The record is updated before the callback runs.
        events_[index].confirmation = result;
    }
    pending.callback(result);
    endCallback(pending.client);
    return true;
}

int Fake_Hub::confirmAll(Hub_Confirmation result)
{
    std::vector<std::size_t> indexes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Indexes are taken in ascending order and confirmed one by one without the lock held; one
        // confirmed or dropped meanwhile by another thread returns false and is not counted.
        for (const auto& entry : pendingEvents_) indexes.push_back(entry.first);
    }
    int confirmed = 0;
    for (std::size_t index : indexes) {
        confirmed += confirmEvent(index, result) ? 1 : 0;
    }
    return confirmed;
}

bool Fake_Hub::answerReportedState(std::size_t index, int status)
{
    Pending_Reported pending{0, nullptr};
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (index >= pendingReported_.size() || pendingReported_[index].answered) return false;
        awaitAcceptanceOf(lock, pendingReported_[index].client);
        if (pendingReported_[index].answered) return false;
        // answered is set before calling out, so a repeated call returns false; a null callback
        // counts as answered with nothing to run, and a client found dead leaves the entry
        // answered but returns false.
        pendingReported_[index].answered = true;
        if (!pendingReported_[index].callback) return true;
        if (!beginCallback(pendingReported_[index].client)) return false;
        // Copied, not moved, since the entry stays in the vector.
        pending = pendingReported_[index];
    }
    pending.callback(status);
    endCallback(pending.client);
    return true;
}
