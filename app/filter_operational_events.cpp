/*
 * Cuts non-conforming recorded events out of an operational report. It first collects the
 * validator's error contexts, then gets the parsed report from the shared parsed-report slot when
 * take succeeds, or else parses the text and logs on failure. Event indices are taken from the
 * contexts, and all of them are range-checked before any is erased, so a bad index leaves the
 * document untouched. The edited report is written back, and its tree is kept in the slot for the
 * next validation.
 */
#include "app/filter_operational_events.h"

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <syslog.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/report_json.h"
#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "foundation/parsed_report_slot.h"

using nlohmann::json;

namespace {

// Marks an error context that points inside the event array; the index runs from here to the next
// ']'.
const std::string kEventContext = "<root>[RecordedEvents][";

// The index text of an error context inside an event ("3" for
// "<root>[RecordedEvents][3][Name]"); false when the context names no event.
bool eventIndexText(const std::string& context, std::string& index)
{
    // Searched anywhere in the context, not only at its start.
    const auto start = context.find(kEventContext);
    if (start == std::string::npos) {
        return false;
    }
    const auto first = start + kEventContext.size();
    const auto end = context.find(']', first);
    if (end == std::string::npos) {
        return false;
    }
    // The bracketed text is not checked here; stoi below rejects it if it does not start with a
    // number.
    index = context.substr(first, end - first);
    return true;
}

} // namespace

int filterOperationalEvents(const Schema_Validator& validator, Report_Document& document)
{
    const std::string& data = document.data();
    std::vector<std::string> contexts;
    const int errors = validator.validator->collectErrorContexts(validator.schema, data, contexts);

    json report;
    if (!Parsed_Report_Slot::shared().take(data, report) && !parseJsonLogged(data, report, [&] {
            return "Exception when trying to parse operational payload document <" + data + ">.";
        })) {
        return -1;
    }
    if (!report.is_object() || !report.contains("RecordedEvents") ||
        !report["RecordedEvents"].is_array() || errors <= 0) {
        return -1;
    }

    // Index -> its text as the context gave it (for the messages).
    std::map<int, std::string, std::greater<int>> indices;
    for (const std::string& context : contexts) {
        std::string text;
        if (!eventIndexText(context, text)) {
            continue;
        }
        try {
            // stoi reads a leading number, so "3x" counts as 3. emplace ignores a repeated index,
            // so the contexts [3][Name] and [3][Time] remove event 3 only once.
            indices.emplace(std::stoi(text), text);
        } catch (const std::invalid_argument& error) {
            logMessage(LOG_ERR, "Exception when trying to convert index to number <%s>, <%s>",
                       text.c_str(), error.what());
            return -1;
        } catch (const std::out_of_range& error) {
            logMessage(LOG_ERR, "Exception when trying to remove index <%s>, <%s>", text.c_str(),
                       error.what());
            return -1;
        }
    }

    json& events = report["RecordedEvents"];
    for (const auto& [index, text] : indices) {
        // A separate pass, so no event is erased unless every index is within range.
        if (index < 0 || static_cast<std::size_t>(index) >= events.size()) {
            logMessage(LOG_ERR, "Exception when trying to remove index <%s>, <%s>", text.c_str(),
                       "no such event");
            return -1;
        }
    }

    // From the highest index down, so each removal leaves the lower ones in place.
    int removed = 0;
    // The map is ordered highest first; with indices {5, 2}, erasing 5 first leaves event 2 at
    // position 2.
    for (const auto& [index, text] : indices) {
        logMessage(LOG_CRIT, "Removing non-conforming event <%s>",
                   compactDump(events[static_cast<std::size_t>(index)]).c_str());
        events.erase(static_cast<std::size_t>(index));
        ++removed;
    }

    document.setData(compactDump(report));
    // The report is validated again next.
    Parsed_Report_Slot::shared().keep(document.data(), std::move(report));
    return removed;
}
