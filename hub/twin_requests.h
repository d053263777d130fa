#pragma once
// What a hub client asks of the device twin: full-twin requests (from
// getTwinAsync, or the client's own after a reconnection, for the twin
// callback) and reported-state documents, each kept until the hub answers it.
// They go out only once the link has subscribed to the answers. A twin request
// refused for now (429, 5xx) is asked again after a wait that doubles; one lost
// with the link is asked again on the next. One refused for good (another
// status) ends for getTwinAsync's caller, who gets an empty document; the
// client's own waits for the next link. A reported state whose link drops
// first is not sent again (the hub may have applied it): its sender hears that
// no answer came. Not locked: its owner guards it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hub/hub_client.h"
#include "hub/mqtt_link.h"

class Twin_Requests {
public:
    using Clock = std::chrono::steady_clock;
    using Twin_Callback = Hub_Client_Iface::Twin_Callback;
    using Reported_State_Callback = Hub_Client_Iface::Reported_State_Callback;

    Twin_Requests(Mqtt_Link& link, std::chrono::milliseconds retryFirst,
                  std::chrono::milliseconds retryMaximum);

    // Asks for the full twin for this callback, or, when it is empty, for the
    // twin callback (once: not while such a request waits).
    void askTwin(Twin_Callback callback);
    // Queues a reported state: OK, or the error the link refused it with at once.
    Hub_Result report(const std::string& document, Reported_State_Callback callback);

    // The link has subscribed to the answers: what waits goes out. The
    // callbacks of reported states it refused, to answer kReportedStateNoAnswer.
    std::vector<Reported_State_Callback> linkReady();
    // The links up to this generation dropped: the callbacks of reported
    // states whose answer was lost with them, to answer kReportedStateNoAnswer.
    std::vector<Reported_State_Callback> linkDropped(std::uint64_t generation);
    // Asks again the twin requests whose wait after a refusal is over.
    void sendDue();
    std::optional<Clock::time_point> nextRetry() const;

    // Who gets an answer of the hub: at most one of the two is set.
    struct Answer {
        Twin_Callback twin; // COMPLETE: the full twin, or "" when refused for good
        Reported_State_Callback reported;
    };
    // The hub answered status to requestId; twinCallback serves the client's own requests.
    Answer answer(int status, const std::string& requestId, const Twin_Callback& twinCallback);

    // Drops everything: the callbacks of the reported states still unanswered.
    std::vector<Reported_State_Callback> takeAll();

private:
    struct Twin_Request {
        Twin_Callback callback;      // empty: for the twin callback
        std::string requestId;       // of the GET on the current link; empty: not asked yet
        int refusals = 0;            // 429/5xx answers in a row
        std::optional<Clock::time_point> retryAt;
        bool waitForNewLink = false; // refused for good on this link
    };
    struct Reported_State {
        std::string document;
        Reported_State_Callback callback;
        bool sent = false;
        std::uint64_t generation = 0; // of the link it went on
    };

    Mqtt_Link::Send_Result publish(const std::string& requestId, Reported_State& state, int* error);
    // The wait before asking again after this many refusals in a row.
    std::chrono::milliseconds retryDelay(int refusals) const;
    std::string nextRequestId();

    Mqtt_Link& link_;
    const std::chrono::milliseconds retryFirst_;
    const std::chrono::milliseconds retryMaximum_;
    bool linkReady_ = false;
    unsigned long nextRequestId_ = 1;
    std::map<std::uint64_t, Twin_Request> twinRequests_; // in the order asked
    std::uint64_t nextTwinRequest_ = 1;
    std::map<std::string, Reported_State> reported_; // by request id
};
