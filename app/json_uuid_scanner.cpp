/*
 * Parses a report, walks its "RecordedEvents" array and asks the remover to delete each event
 * whose "IsActive" is boolean false and whose "UUID" is a string. It returns -1 when the text does
 * not parse or has no array under that key. Otherwise it returns the number of removals that
 * succeeded.
 */
#include "app/json_uuid_scanner.h"

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "foundation/json_parse.h"
#include "foundation/logger.h"

using nlohmann::json;

int Json_UUID_Scanner::scan(std::string report, Remove_UUID_Iface* remover)
{
    json document;
    if (!parseJsonLogged(report, document, "Failed to parse report document for uuid scan <" + report + ">.")) {
        return -1;
    }
    if (document.is_discarded()) {
        logMessage(LOG_ERR, "Failed to parse report document for uuid scan, discarded.");
        return -1;
    }

    const auto events = document.find("RecordedEvents");
    if (!document.is_object() || events == document.end() || !events->is_array()) {
        logMessage(LOG_INFO, "UUID scan didn't find valid recorded events key.");
        return -1;
    }

    int removed = 0;
    for (const json& event : *events) {
        if (!event.is_object()) {
            continue;
        }
        const auto uuid = event.find("UUID");
        const auto active = event.find("IsActive");
        // A missing or non-boolean "IsActive" counts as active, so only an explicit false
        // qualifies.
        const bool inactive = active != event.end() && active->is_boolean() && !active->get<bool>();
        if (uuid == event.end() || !uuid->is_string() || !inactive) {
            continue;
        }
        // A failed removal is logged and the walk goes on; three candidates with one failure
        // return 2.
        if (remover->remove(uuid->get<std::string>()) == 0) {
            ++removed;
        } else {
            logMessage(LOG_ERR, "Failed to remove UUID.");
        }
    }
    return removed;
}
