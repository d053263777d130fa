#pragma once
// A scriptable, synchronous stand-in for the hub client: it is the factory,
// records what clients send and plays the hub from the test's thread. Callbacks
// run on the thread that plays the hub; a client's destruction waits for its
// running callbacks, confirms its outstanding events BECAUSE_DESTROY, answers
// its unanswered reported states kReportedStateNoAnswer, and no callback of it
// runs afterwards. The hub accepts the device of each new client once the
// client has registered its connection-status callback (AUTHENTICATED on a
// thread of the hub's, as a real client reports it on its own) unless
// acceptDevices(false); playing the hub toward that client waits until that
// status has been delivered. The Fake_Hub must outlive its clients.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hub/hub_client.h"

struct Fake_Hub_Event {
    Hub_Message message;
    bool tracked = false;
    std::optional<Hub_Confirmation> confirmation; // once confirmed
};

class Fake_Hub : public Hub_Client_Factory_Iface {
public:
    struct Create_Call {
        std::string hubHost;
        std::string deviceId;
        Hub_Transport transport;
    };

    Fake_Hub() = default;
    ~Fake_Hub();
    Fake_Hub(const Fake_Hub&) = delete;
    Fake_Hub& operator=(const Fake_Hub&) = delete;

    std::unique_ptr<Hub_Client_Iface> createFromDeviceAuth(const std::string& hubHost,
                                                           const std::string& deviceId,
                                                           Hub_Transport transport) override;

    // Script.
    void failNextCreate();
    // setOption with this name answers ERROR (unknown names answer INVALID_ARG anyway).
    void failOption(const std::string& name);
    void failRetryPolicy();
    // The n-th callback registration (1 to 5, getTwinAsync counting as one) of
    // the next client answers ERROR.
    void failRegistration(int n);
    void failNextSend(Hub_Result result = Hub_Result::ERROR);
    void failNextReportedState(Hub_Result result = Hub_Result::ERROR);
    // Whether clients registering their status callback from now on are told
    // AUTHENTICATED at once (true by default); false plays a hub that never answers.
    void acceptDevices(bool accept);
    // Waits until every acceptance sent so far has reached its client (or found it gone).
    void awaitAcceptances();
    // A message the hub holds for the device (a persistent session): handed to
    // the next client the hub accepts, right after the acceptance and on the
    // same thread of the hub's, once that client registered its message callback.
    void holdMessage(const Hub_Message& message);

    // Records.
    std::vector<Create_Call> creations() const;
    int liveClients() const;
    int destroyedClients() const;
    std::vector<std::pair<std::string, std::int64_t>> options() const; // accepted ones, in order
    std::optional<std::pair<Hub_Retry_Policy, std::size_t>> retryPolicy() const;
    // Names of accepted registrations in order: "status", "method", "message", "twin",
    // and "twinGet" for each accepted getTwinAsync.
    std::vector<std::string> registrations() const;
    std::vector<Fake_Hub_Event> events() const;
    std::vector<std::string> reportedStates() const;
    // getTwinAsync calls accepted so far, and those not answered yet.
    int twinGetRequests() const;
    int pendingTwinGets() const;

    // Playing the hub toward the newest live client; nullopt / false when there
    // is none or it registered no such callback.
    std::optional<Hub_Message_Disposition> deliverMessage(const Hub_Message& message);
    bool pushTwin(Hub_Twin_Update_State state, const std::string& payload);
    // Answers the oldest unanswered getTwinAsync of a live client (each once).
    bool answerTwinGet(Hub_Twin_Update_State state, const std::string& payload);
    // Confirms one tracked event; false when untracked, already confirmed or out of range.
    bool confirmEvent(std::size_t index, Hub_Confirmation result);
    // Confirms every outstanding tracked event; returns how many.
    int confirmAll(Hub_Confirmation result);
    // Answers the reported state at this index with a status; false when answered already.
    bool answerReportedState(std::size_t index, int status);
    // Calls the direct-method callback: (status, response).
    std::optional<std::pair<int, std::string>> invokeMethod(const std::string& name,
                                                            const std::string& payload);
    bool setConnectionStatus(Hub_Connection_Status status, Hub_Connection_Reason reason);

private:
    friend class Fake_Hub_Client;

    struct Client_Slot {
        bool alive = true;
        int running = 0; // callbacks in progress
        int registrations = 0;
        int failRegistration = 0;
        bool accepting = false; // its acceptance is still being delivered
        Hub_Client_Iface::Connection_Status_Callback status;
        Hub_Client_Iface::Method_Callback method;
        Hub_Client_Iface::Message_Callback message;
        Hub_Client_Iface::Twin_Callback twin;
    };
    struct Pending_Twin_Get {
        int client = 0;
        Hub_Client_Iface::Twin_Callback callback;
    };
    struct Pending_Confirmation {
        int client;
        Hub_Client_Iface::Confirmation_Callback callback;
    };
    struct Pending_Reported {
        int client;
        Hub_Client_Iface::Reported_State_Callback callback;
        bool answered = false;
    };

    // Client side (called by Fake_Hub_Client).
    Hub_Result clientSetOption(const std::string& name, std::int64_t value);
    Hub_Result clientSetRetryPolicy(Hub_Retry_Policy policy, std::size_t timeout);
    Hub_Result clientRegister(int client, const char* name,
                              const std::function<void(Client_Slot&)>& store);
    Hub_Result clientGetTwin(int client, Hub_Client_Iface::Twin_Callback callback);
    Hub_Result clientSendEvent(int client, const Hub_Message& message,
                               Hub_Client_Iface::Confirmation_Callback callback);
    Hub_Result clientSendReported(int client, const std::string& document,
                                  Hub_Client_Iface::Reported_State_Callback callback);
    void clientDestroyed(int client);
    // Tells a client that just registered its status callback, from a thread
    // of its own, that the hub accepted it.
    void clientAcceptLater(int client);
    void clientAccept(int client);
    void handOverHeldMessages(int client);

    // Runs fn with a callback copied from the newest live client, counted as running.
    template <typename Get, typename Call>
    bool withCallback(Get get, Call call);
    // Counts a callback of one client as running while fn runs; false if that client is gone.
    bool beginCallback(int client);
    // Waits until the acceptance sent to that client has been delivered: a real
    // client reports its status and what the hub sends after it on one thread, in order.
    void awaitAcceptanceOf(std::unique_lock<std::mutex>& lock, int client);
    void endCallback(int client);

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::map<int, Client_Slot> clients_;
    int nextClient_ = 1;
    int destroyed_ = 0;
    bool failNextCreate_ = false;
    std::set<std::string> failOptions_;
    bool failRetryPolicy_ = false;
    bool acceptDevices_ = true;
    std::vector<std::thread> acceptors_;
    std::vector<Hub_Message> held_;
    int failRegistration_ = 0;
    std::optional<Hub_Result> failNextSend_;
    std::optional<Hub_Result> failNextReported_;
    std::vector<Create_Call> creations_;
    std::vector<std::pair<std::string, std::int64_t>> options_;
    std::optional<std::pair<Hub_Retry_Policy, std::size_t>> retryPolicy_;
    std::vector<std::string> registrationNames_;
    std::vector<Fake_Hub_Event> events_;
    std::map<std::size_t, Pending_Confirmation> pendingEvents_; // by event index
    std::vector<std::string> reported_;
    std::vector<Pending_Reported> pendingReported_;
    int twinGetRequests_ = 0;
    std::vector<Pending_Twin_Get> pendingTwinGets_; // oldest first
};
