#include "foundation/json_parse.h"

#include <syslog.h>

#include "foundation/logger.h"

bool parseJsonLogged(const std::string& text, nlohmann::json& out, const std::string& context)
{
    try {
        out = nlohmann::json::parse(text);
        return true;
    } catch (const nlohmann::json::parse_error& error) {
        logMessage(LOG_ERR, "%s Id: %d, At byte: %lu, Message: %s", context.c_str(), error.id,
                   static_cast<unsigned long>(error.byte), error.what());
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "%s Message: %s", context.c_str(), error.what());
    }
    return false;
}
