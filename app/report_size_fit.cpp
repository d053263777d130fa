#include "app/report_size_fit.h"

#include <syslog.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/json_parse.h"
#include "foundation/logger.h"

using nlohmann::json;

namespace {

constexpr const char* kEvents = "RecordedEvents";
// A cut aims this far below the limit, so that it mostly fits at the first
// try, and stops looking for more events once its message is this full.
constexpr double kAim = 0.95;
constexpr double kFullEnough = 0.85;

// One recorded event: as generated, and as it goes out (null when mediation dropped it).
struct Event_Pair {
    json generated;
    const json* ready = nullptr;
};

// The report's event list taken out of it (the report keeps an empty list);
// false when the text is not JSON or has no list.
bool takeEvents(const std::string& text, json& report, json& events)
{
    if (!parseJsonLogged(text, report, [] { return std::string("Report to cut to the message limit:"); })) {
        return false;
    }
    const auto found = report.is_object() ? report.find(kEvents) : report.end();
    if (found == report.end() || !found->is_array()) {
        return false;
    }
    events = std::move(*found);
    *found = json::array();
    return true;
}

// Pairs each generated event with the ready one it became; mediation only
// drops events, so the ready list is the generated one with gaps. False when
// the ready list is not that.
bool pairUp(json& generated, const json& ready, std::vector<Event_Pair>& pairs)
{
    std::size_t next = 0;
    for (json& event : generated) {
        Event_Pair pair;
        if (next < ready.size() && ready[next] == event) {
            pair.ready = &ready[next++];
        }
        pair.generated = std::move(event);
        pairs.push_back(std::move(pair));
    }
    return next == ready.size();
}

std::string uuidOf(const json& event)
{
    const auto uuid = event.is_object() ? event.find("UUID") : event.end();
    return uuid == event.end() ? "" : uuid->is_string() ? uuid->get<std::string>() : uuid->dump();
}

// The reports rebuilt with the oldest events of a list, and their messages weighed.
class Event_Cut {
public:
    Event_Cut(json generated, json ready, std::vector<Event_Pair> events, Report_Document outgoing,
              std::string compressionName, const Report_Size_Fit::Weigher& weigher)
        : generated_(std::move(generated)), ready_(std::move(ready)), events_(std::move(events)),
          scratch_(std::move(outgoing)), compressionName_(std::move(compressionName)), weigher_(weigher)
    {
    }

    std::vector<Event_Pair>& events() { return events_; }

    // The payload carrying the oldest count events and its message's bytes;
    // false when it cannot be compressed.
    bool weigh(std::size_t count, std::string& payload, std::size_t& bytes)
    {
        json& list = ready_[kEvents];
        list = json::array();
        for (std::size_t i = 0; i < count; ++i) {
            if (events_[i].ready != nullptr) {
                list.push_back(*events_[i].ready);
            }
        }
        scratch_.setData(ready_.dump());
        if (!compressionName_.empty() && scratch_.compress(compressionName_) != 0) {
            return false;
        }
        payload = scratch_.getData();
        bytes = weigher_(payload);
        return true;
    }

    // The most of the oldest events below total whose message fits, with its
    // payload, when carrying all total makes totalBytes; count 0 when not
    // even the oldest one fits, overBytes the bytes of the fewest found too
    // many. False when a payload cannot be made.
    bool largestFit(std::size_t total, std::size_t totalBytes, std::size_t limit, std::size_t& count,
                    std::string& payload, std::size_t& overBytes)
    {
        // lo events fit (none is taken to weigh nothing), hi do not; each try
        // interpolates between them, or halves the gap after a try that did not.
        std::size_t lo = 0, hi = total, loBytes = 0, hiBytes = totalBytes;
        bool halve = false;
        const double target = static_cast<double>(limit) * kAim;
        while (hi - lo > 1 && !(lo > 0 && static_cast<double>(loBytes) >= static_cast<double>(limit) * kFullEnough)) {
            const std::size_t gap = hi - lo;
            std::size_t next = lo + gap / 2;
            if (!halve) {
                const double share = (target - static_cast<double>(loBytes)) / static_cast<double>(hiBytes - loBytes);
                next = lo + static_cast<std::size_t>(static_cast<double>(gap) * std::max(share, 0.0));
            }
            next = std::clamp(next, lo + 1, hi - 1);
            std::string tried;
            std::size_t bytes = 0;
            if (!weigh(next, tried, bytes)) {
                return false;
            }
            if (bytes <= limit) {
                lo = next;
                loBytes = bytes;
                payload = std::move(tried);
            } else {
                hi = next;
                hiBytes = bytes;
            }
            halve = (hi - lo) * 2 > gap;
        }
        count = lo;
        overBytes = hiBytes;
        return true;
    }

    // The generated report with the oldest count events.
    std::string generated(std::size_t count)
    {
        json& list = generated_[kEvents];
        list = json::array();
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back(events_[i].generated);
        }
        return generated_.dump();
    }

private:
    json generated_;
    json ready_;
    std::vector<Event_Pair> events_;
    Report_Document scratch_;
    std::string compressionName_;
    const Report_Size_Fit::Weigher& weigher_;
};

} // namespace

Report_Size_Fit::Report_Size_Fit(std::size_t limit, Weigher weigher)
    : limit_(limit), weigher_(std::move(weigher))
{
}

Report_Size_Fit::Outcome Report_Size_Fit::fit(Report_Document& generated, const std::string& ready,
                                              Report_Document& outgoing,
                                              const std::string& compressionName) const
{
    std::size_t bytes = weigher_(outgoing.data());
    if (bytes <= limit_) {
        return {};
    }
    json generatedReport, generatedEvents, readyReport, readyEvents;
    std::vector<Event_Pair> pairs;
    if (!takeEvents(generated.data(), generatedReport, generatedEvents) ||
        !takeEvents(ready, readyReport, readyEvents) || !pairUp(generatedEvents, readyEvents, pairs)) {
        return {};
    }
    Event_Cut cut(std::move(generatedReport), std::move(readyReport), std::move(pairs), outgoing,
                  compressionName, weigher_);
    std::vector<Event_Pair>& events = cut.events();

    std::size_t count = events.size();
    std::string payload = outgoing.data();
    bool emptyFits = false;
    while (bytes > limit_) {
        std::size_t aloneBytes = 0;
        if (!cut.largestFit(events.size(), bytes, limit_, count, payload, aloneBytes)) {
            return {};
        }
        if (count > 0) {
            break;
        }
        // The oldest event alone is too large. It is left out only when the
        // report without events fits: then it is the event's doing.
        if (!emptyFits && (!cut.weigh(0, payload, bytes) || bytes > limit_)) {
            return {};
        }
        emptyFits = true;
        logMessage(LOG_ERR,
                   "Recorded event <%s> of %zu bytes left out of reports: alone it makes a message of %zu "
                   "bytes, the hub takes %zu at most.",
                   uuidOf(events.front().generated).c_str(), events.front().generated.dump().size(), aloneBytes,
                   limit_);
        events.erase(events.begin());
        count = events.size();
        if (!cut.weigh(count, payload, bytes)) {
            return {};
        }
    }

    Outcome outcome;
    outcome.cut = true;
    outcome.carried = count;
    outcome.waiting = events.size() - count;
    generated.setData(cut.generated(count));
    outgoing.setData(std::move(payload));
    logMessage(LOG_INFO, "Report cut to the hub's message limit: it carries <%zu> events, <%zu> wait for the next.",
               outcome.carried, outcome.waiting);
    return outcome;
}
