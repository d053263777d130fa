#include "foundation/json_parse.h"

#include <syslog.h>

#include "foundation/logger.h"

bool parseJsonLogged(const std::string& text, nlohmann::json& out, const std::string& context)
{
    Json_Parse_Failure failure;
    return parseJsonLogged(text, out, context, failure);
}

bool jsonDepthWithin(const std::string& text, std::size_t maxDepth)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool parseJsonLogged(const std::string& text, nlohmann::json& out, const std::string& context,
                     Json_Parse_Failure& failure)
{
    if (!jsonDepthWithin(text)) {
        failure = {0, 0, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
        logMessage(LOG_ERR, "%s Message: %s", context.c_str(), failure.message.c_str());
        return false;
    }
    try {
        out = nlohmann::json::parse(text);
        return true;
    } catch (const nlohmann::json::parse_error& error) {
        failure = {error.id, error.byte, error.what()};
        logMessage(LOG_ERR, "%s Id: %d, At byte: %lu, Message: %s", context.c_str(), error.id,
                   static_cast<unsigned long>(error.byte), error.what());
    } catch (const nlohmann::json::exception& error) {
        // A number too large for a double, for instance: not about a position.
        failure = {error.id, 0, error.what()};
        logMessage(LOG_ERR, "%s Message: %s", context.c_str(), error.what());
    } catch (const std::exception& error) {
        failure = {0, 0, error.what()};
        logMessage(LOG_ERR, "%s Message: %s", context.c_str(), error.what());
    }
    return false;
}

bool parseJsonLogged(const std::string& text, nlohmann::json& out,
                     const std::function<std::string()>& context)
{
    try {
        if (jsonDepthWithin(text)) {
            out = nlohmann::json::parse(text);
            return true;
        }
    } catch (const std::exception&) {
    }
    // Refused: checked again to log it the usual way (refusals are rare, large texts are not).
    Json_Parse_Failure failure;
    return parseJsonLogged(text, out, context(), failure);
}
