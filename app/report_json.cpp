/*
 * Merges a parsed fragment's top-level members into a report object, and turns documents into
 * compact text.
 */
#include "app/report_json.h"

#include <syslog.h>

#include "foundation/json_parse.h"
#include "foundation/logger.h"

using nlohmann::json;

bool mergeReportFragment(const std::string& text, json& merged, const char* source)
{
    json fragment;
    if (!parseJsonLogged(text, fragment, "Failed to parse " + std::string(source) + " <" + text + ">.")) {
        return false;
    }
    if (!fragment.is_object()) {
        logMessage(LOG_ERR, "Result of %s is not a JSON object <%s>", source, text.c_str());
        return false;
    }
    // A member already in merged is overwritten by the fragment's, so a later fragment wins a
    // shared key.
    merged.update(fragment);
    return true;
}

std::string compactDump(const json& document)
{
    // Indent -1 gives a single line; ensure_ascii false keeps UTF-8 text as it is rather than
    // escaping it.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}
