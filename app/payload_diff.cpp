/*
 * Compares two JSON objects member by member at the top level, and merges an update into a cached
 * object. Every text is bounded by maxSize bytes. diff keeps new and changed members, and array
 * members shrink to the elements the cached array lacks. updateCache replaces oversized inputs and
 * output with "{}" instead of failing.
 */
#include "app/payload_diff.h"

#include <algorithm>
#include <syslog.h>

#include <nlohmann/json.hpp>

#include "foundation/json_parse.h"
#include "foundation/logger.h"

using nlohmann::json;

namespace {

// Parses text as a JSON object; logs with the given kind ("file" or "cache").
bool parseObject(const std::string& text, const char* kind, json& out)
{
    if (!parseJsonLogged(text, out, "Failed to parse JSON " + std::string(kind) + " <" + text + ">.")) {
        return false;
    }
    if (!out.is_object()) {
        logMessage(LOG_ERR, "JSON %s is not an object <%s>", kind, text.c_str());
        return false;
    }
    return true;
}

bool alwaysKept(const std::string& name)
{
    return name == "BoardID" || name == "Serial#" || name == "CreatedDateTime";
}

bool tooLarge(const std::string& text, std::uint32_t maxSize)
{
    return text.size() > maxSize;
}

} // namespace

Payload_Diff::Payload_Diff(std::uint32_t maxSize) : maxSize_(maxSize) {}

int Payload_Diff::diff(const std::string& newReport, const std::string& cachedReport,
                       std::string& out)
{
    json fresh;
    json cached;
    if (!parseObject(newReport, "file", fresh) || !parseObject(cachedReport, "cache", cached)) {
        return -1;
    }

    json result; // stays null when nothing qualifies
    for (const auto& [name, value] : fresh.items()) {
        const auto old = cached.find(name);
        // Identity members and members absent from the cache are always copied, even when
        // unchanged.
        if (alwaysKept(name) || old == cached.end()) {
            result[name] = value;
        } else if (value.is_array() && old->is_array()) {
            for (const auto& element : value) {
                if (std::find(old->begin(), old->end(), element) == old->end()) {
                    result[name].push_back(element);
                }
            }
        } else if (value != *old) {
            result[name] = value;
        }
    }
    // With no qualifying member, result is still null, so out becomes "null" rather than "{}".
    out = result.dump();
    return 0;
}

int Payload_Diff::updateCache(std::string& update, std::string& cache, std::string& out)
{
    if (tooLarge(update, maxSize_)) {
        logMessage(LOG_DEBUG, "Cache update too large, skipping update. Update size was <%lu>",
                   static_cast<unsigned long>(update.size()));
        update = "{}";
    }
    if (tooLarge(cache, maxSize_)) {
        logMessage(LOG_DEBUG, "Cache too large, clearing cache. Cache size was <%lu>",
                   static_cast<unsigned long>(cache.size()));
        cache = "{}";
    }

    json changes;
    json merged;
    if (!parseObject(update, "file", changes) || !parseObject(cache, "cache", merged)) {
        return -1;
    }
    for (const auto& [name, value] : changes.items()) {
        // Each update member replaces the cached one whole; nested objects are not merged.
        merged[name] = value;
    }
    out = merged.dump();

    // The merge can exceed the limit even when both inputs fit, for example two 600-byte texts
    // under a 1000-byte limit.
    if (tooLarge(out, maxSize_)) {
        logMessage(LOG_DEBUG, "New cache too large, clearing cache. New cache size was <%lu>",
                   static_cast<unsigned long>(out.size()));
        out = "{}";
    }
    return 0;
}
