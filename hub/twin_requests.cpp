/*
 * Keeps two sets of requests for the hub's answers: twinRequests_ in asking order, each holding a
 * request id only while its GET is out on the current link, and reported_ keyed by the request id
 * of its document. The owner calls linkReady once the link has subscribed, linkDropped on a drop,
 * sendDue when nextRetry's time comes, and answer for each incoming response, then runs the
 * callbacks these return. Request ids come from one counter shared by both kinds, so an answer's
 * id matches at most one entry.
 */
#include "hub/twin_requests.h"

#include <mosquitto.h>
#include <syslog.h>

#include <algorithm>

#include "foundation/logger.h"
#include "hub/hub_topics.h"

// Raising the maximum to at least retryFirst keeps retryDelay from going below the first wait:
// first 2000 ms with maximum 500 ms gives 2000 ms for every refusal.
Twin_Requests::Twin_Requests(Mqtt_Link& link, std::chrono::milliseconds retryFirst,
                             std::chrono::milliseconds retryMaximum)
    : link_(link), retryFirst_(retryFirst), retryMaximum_(std::max(retryMaximum, retryFirst))
{
}

void Twin_Requests::askTwin(Twin_Callback callback)
{
    // Only one request without a callback may wait at a time; a second is dropped silently, since
    // the waiting one feeds the same twin callback.
    if (!callback && std::any_of(twinRequests_.begin(), twinRequests_.end(),
                                 [](const auto& entry) { return !entry.second.callback; })) {
        return;
    }
    // Keys only grow, so the map's order is the order of asking.
    twinRequests_[nextTwinRequest_++].callback = std::move(callback);
    sendDue(); // at once when the link stands, else once it does
}

Hub_Result Twin_Requests::report(const std::string& document, Reported_State_Callback callback)
{
    const std::string requestId = nextRequestId();
    Reported_State& state = reported_[requestId];
    state.document = document;
    state.callback = std::move(callback);
    int error = 0;
    // While the link is not ready the state just waits in reported_ unsent for linkReady; a result
    // other than FAILED keeps the entry, marked sent only when handed over.
    if (linkReady_ && publish(requestId, state, &error) == Mqtt_Link::Send_Result::FAILED) {
        logMessage(LOG_ERR, "Hub client: reported state refused: %s", mosquitto_strerror(error));
        reported_.erase(requestId);
        return publishRefusal(error);
    }
    return Hub_Result::OK;
}

std::vector<Twin_Requests::Reported_State_Callback> Twin_Requests::linkReady()
{
    linkReady_ = true;
    std::vector<Reported_State_Callback> refused;
    for (auto it = reported_.begin(); it != reported_.end();) {
        int error = 0;
        // Entries already handed over stay for their answer; unsent ones are published now, and
        // only a FAILED result drops one, its callback returned to the caller.
        if (it->second.sent || publish(it->first, it->second, &error) != Mqtt_Link::Send_Result::FAILED) {
            ++it;
            continue;
        }
        logMessage(LOG_ERR, "Hub client: queued reported state refused: %s", mosquitto_strerror(error));
        refused.push_back(std::move(it->second.callback));
        it = reported_.erase(it);
    }
    sendDue();
    return refused;
}

std::vector<Twin_Requests::Reported_State_Callback> Twin_Requests::linkDropped(std::uint64_t generation)
{
    linkReady_ = false;
    std::vector<Reported_State_Callback> unanswered;
    for (auto it = reported_.begin(); it != reported_.end();) {
        // Only states handed over on a link of this generation or older are given up; those never
        // sent, or sent on a newer link, stay, and unsent ones go out on the next linkReady.
        if (it->second.sent && it->second.generation <= generation) {
            unanswered.push_back(std::move(it->second.callback));
            it = reported_.erase(it);
        } else {
            ++it;
        }
    }
    // Asked again on the next link, afresh.
    for (auto& entry : twinRequests_) {
        // Each request keeps only its callback: its request id, refusal count, retry time and
        // waitForNewLink are reset, so the first sendDue on the next link asks them all.
        Twin_Request again;
        again.callback = std::move(entry.second.callback);
        entry.second = std::move(again);
    }
    return unanswered;
}

void Twin_Requests::sendDue()
{
    if (!linkReady_) {
        return; // the answer could not arrive yet
    }
    const auto now = Clock::now();
    for (auto& entry : twinRequests_) {
        Twin_Request& request = entry.second;
        if (!request.requestId.empty() || request.waitForNewLink ||
            (request.retryAt && *request.retryAt > now)) {
            continue;
        }
        // A retry time that has come is cleared, so nextRetry no longer reports it.
        request.retryAt.reset();
        request.requestId = nextRequestId();
        // QoS 0: a request lost with the link is asked again on the next one.
        if (link_.publish(twinGetTopic(request.requestId), "", 0, nullptr) !=
            Mqtt_Link::Send_Result::HANDED_OVER) {
            // A request the link did not hand over loses its id again, so the next sendDue asks it
            // once more with a new one.
            request.requestId.clear();
        }
    }
}

std::optional<Twin_Requests::Clock::time_point> Twin_Requests::nextRetry() const
{
    std::optional<Clock::time_point> next;
    for (const auto& entry : twinRequests_) {
        const auto& at = entry.second.retryAt;
        // The earliest retry time among the requests, or none when none waits after a refusal;
        // retries due in 5 s and in 2 s give the one in 2 s.
        if (at && (!next || *at < *next)) next = at;
    }
    return next;
}

Twin_Requests::Answer Twin_Requests::answer(int status, const std::string& requestId,
                                            const Twin_Callback& twinCallback)
{
    Answer answer;
    const auto asked = std::find_if(twinRequests_.begin(), twinRequests_.end(), [&](const auto& entry) {
        return entry.second.requestId == requestId;
    });
    // An id not among the twin requests is looked up as a reported state; an unknown one, such as
    // a late answer for a state linkDropped gave up, yields an empty Answer.
    if (asked == twinRequests_.end()) {
        const auto found = reported_.find(requestId);
        if (found != reported_.end()) {
            answer.reported = std::move(found->second.callback);
            reported_.erase(found);
        }
        return answer;
    }
    Twin_Request& request = asked->second;
    // With its id cleared, a repeated answer to the same id no longer finds this request.
    request.requestId.clear();
    if (status == 200) {
        // A request of the client's own has no callback, so the twinCallback passed in is copied
        // into the answer.
        answer.twin = request.callback ? std::move(request.callback) : twinCallback;
        twinRequests_.erase(asked);
    } else if (status == 429 || (status >= 500 && status <= 599)) {
        // Throttled or a passing fault of the hub: ask again, waiting longer each time.
        const auto wait = retryDelay(++request.refusals);
        // With retryFirst 1000 ms and maximum 8000 ms, the first refusal waits 1000 ms, the third
        // 4000 ms, the fifth and later 8000 ms.
        request.retryAt = Clock::now() + wait;
        logMessage(LOG_WARNING, "Hub client: twin request answered %d, asking again in %lld ms",
                   status, static_cast<long long>(wait.count()));
    } else if (request.callback) {
        // Refused for good: its asker hears that no twin comes, and may ask again.
        logMessage(LOG_ERR, "Hub client: twin request answered %d", status);
        answer.twin = std::move(request.callback);
        twinRequests_.erase(asked);
    } else {
        // The client's own request stays without an id; sendDue skips it until linkDropped resets
        // it, and askTwin meanwhile ignores further requests without a callback.
        request.waitForNewLink = true;
        logMessage(LOG_ERR, "Hub client: twin request answered %d", status);
    }
    return answer;
}

std::vector<Twin_Requests::Reported_State_Callback> Twin_Requests::takeAll()
{
    std::vector<Reported_State_Callback> unanswered;
    // Twin callbacks are dropped without being called; only the reported-state callbacks go back
    // to the caller.
    for (auto& entry : reported_) {
        unanswered.push_back(std::move(entry.second.callback));
    }
    reported_.clear();
    twinRequests_.clear(); // never answered once the client is gone
    return unanswered;
}

Mqtt_Link::Send_Result Twin_Requests::publish(const std::string& requestId, Reported_State& state,
                                              int* error)
{
    const auto result =
        link_.publish(twinReportedTopic(requestId), state.document, 1, nullptr, error, &state.generation);
    // Only a hand-over counts as sent; state.generation goes to the link with it, and linkDropped
    // compares that value with the dropped generation.
    state.sent = result == Mqtt_Link::Send_Result::HANDED_OVER;
    return result;
}

std::chrono::milliseconds Twin_Requests::retryDelay(int refusals) const
{
    std::chrono::milliseconds wait = retryFirst_;
    // Doubling stops once the wait reaches the maximum, so a long run of refusals cannot overflow
    // the duration.
    for (int i = 1; i < refusals && wait < retryMaximum_; ++i) {
        wait *= 2;
    }
    return std::min(wait, retryMaximum_);
}

std::string Twin_Requests::nextRequestId()
{
    // Twin GETs and reported states draw from this one counter, so their ids never coincide; the
    // first id is "1".
    return std::to_string(nextRequestId_++);
}
