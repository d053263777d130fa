#include "foundation/json_scanner.h"

#include <syslog.h>

#include "foundation/json_parse.h"
#include "foundation/logger.h"

namespace {

nlohmann::json mergeParts(std::vector<Report_Document>& parts)
{
    nlohmann::json merged;
    for (Report_Document& part : parts) {
        part.generate();
        const std::string text = part.getData();
        nlohmann::json patch;
        if (!text.empty() && parseJsonLogged(text, patch, "Report part is not JSON, left out.")) {
            merged.merge_patch(patch);
        }
    }
    return merged;
}

// The first top-level member of merged named name, tracing the walk.
const nlohmann::json* findMember(const nlohmann::json& merged, const std::string& name)
{
    if (!merged.is_object()) {
        return nullptr;
    }
    for (const auto& member : merged.items()) {
        logTrace("  key: %s\n", member.key().c_str());
        if (member.key() == name) {
            logTrace("match!\n");
            return &member.value();
        }
    }
    return nullptr;
}

} // namespace

std::string Json_Scanner::scan(std::string schema, std::vector<Report_Document> parts)
{
    const nlohmann::json merged = mergeParts(parts);

    nlohmann::json parsedSchema;
    if (!parseJsonLogged(schema, parsedSchema, "Report schema is not JSON.")) {
        return std::string();
    }
    if (!parsedSchema.is_object()) {
        logMessage(LOG_ERR, "Report schema is not a JSON object.");
        return std::string();
    }

    nlohmann::json result;
    const auto properties = parsedSchema.find("properties");
    if (properties != parsedSchema.end() && properties->is_object()) {
        for (const auto& property : properties->items()) {
            logTrace("key: %s\n", property.key().c_str());
            const nlohmann::json* member = findMember(merged, property.key());
            if (member != nullptr) {
                result[property.key()] = *member;
            }
        }
    }
    const std::string text = result.dump();
    logTrace("created:::   %s\n", text.c_str());
    return text;
}
