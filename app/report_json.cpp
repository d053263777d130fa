#include "app/report_json.h"

#include <syslog.h>

#include "foundation/logger.h"

using nlohmann::json;

bool mergeReportFragment(const std::string& text, json& merged, const char* source)
{
    json fragment;
    try {
        fragment = json::parse(text);
    } catch (const json::parse_error& error) {
        logMessage(LOG_ERR, "Failed to parse %s <%s>. Id: %d, At byte: %lu, Message: %s", source,
                   text.c_str(), error.id, static_cast<unsigned long>(error.byte), error.what());
        return false;
    }
    if (!fragment.is_object()) {
        logMessage(LOG_ERR, "Result of %s is not a JSON object <%s>", source, text.c_str());
        return false;
    }
    merged.update(fragment);
    return true;
}

std::string compactDump(const json& document)
{
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}
