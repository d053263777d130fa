#include "foundation/single_pass_schema.h"

#include <algorithm>

#include <valijson/internal/json_pointer.hpp>
#include <valijson/utils/file_utils.hpp>

#include "foundation/json_parse.h"
#include "foundation/read_json_file.h"

namespace {

// True when node holds a "$ref" or an identifier anywhere, either of which
// would resolve differently once the file stands inside another document.
bool resolvesAnything(const nlohmann::json& node)
{
    if (node.is_array()) {
        for (const auto& item : node) {
            if (resolvesAnything(item)) return true;
        }
        return false;
    }
    if (!node.is_object()) {
        return false;
    }
    for (const char* keyword : {"$ref", "$id", "id"}) {
        if (node.contains(keyword)) return true;
    }
    for (const auto& member : node.items()) {
        if (resolvesAnything(member.value())) return true;
    }
    return false;
}

// True when reference points into the top-level "allOf" or "anyOf", its
// pointer's first token read as the schema library reads it (empty tokens
// skipped, "~" and "%" escapes decoded); also for a token it cannot read.
bool pointsIntoCombination(const std::string& reference)
{
    const std::size_t hash = reference.find('#');
    if (hash == std::string::npos) {
        return false;
    }
    const std::string pointer = reference.substr(hash + 1);
    for (std::size_t slash = 0; slash < pointer.size() && pointer[slash] == '/';) {
        const std::size_t next = std::min(pointer.find('/', slash + 1), pointer.size());
        std::string token;
        try {
            token = valijson::internal::json_pointer::extractReferenceToken(pointer.cbegin() + slash + 1,
                                                                            pointer.cbegin() + next);
        } catch (const std::exception&) {
            return true;
        }
        if (!token.empty()) {
            return token == "allOf" || token == "anyOf";
        }
        slash = next;
    }
    return false;
}

// True when a "$ref" anywhere in node points into the top-level "allOf" or
// "anyOf": the entry it reaches then applies without the root beside it.
bool refersIntoCombinations(const nlohmann::json& node)
{
    if (node.is_object()) {
        const auto reference = node.find("$ref");
        if (reference != node.end() && reference->is_string() && pointsIntoCombination(*reference)) {
            return true;
        }
    } else if (!node.is_array()) {
        return false;
    }
    for (const auto& member : node) {
        if (refersIntoCombinations(member)) return true;
    }
    return false;
}

// The schema of a plain "file://path" reference when it can stand inline,
// with what it says about the whole object left as it is.
std::optional<nlohmann::json> inlinable(const nlohmann::json& entry, const File_Read_Notice& beforeReading)
{
    if (!entry.is_object() || entry.size() != 1) {
        return std::nullopt;
    }
    const auto reference = entry.find("$ref");
    if (reference == entry.end() || !reference->is_string()) {
        return std::nullopt;
    }
    const std::string& uri = reference->get_ref<const std::string&>();
    std::string path;
    if (!fileReferencePath(uri, path) || uri.find('#') != std::string::npos) {
        return std::nullopt;
    }
    beforeReading(path);
    std::string text;
    if (!valijson::utils::loadFile(path, text) || !jsonDepthWithin(text)) {
        return std::nullopt;
    }
    nlohmann::json schema = nlohmann::json::parse(text, nullptr, false);
    // Members left unchecked by "properties" would change for these two.
    if (!schema.is_object() || schema.contains("additionalProperties") ||
        schema.contains("patternProperties") || resolvesAnything(schema)) {
        return std::nullopt;
    }
    schema.erase("$schema");
    return schema;
}

// Drops the property schemas the root holds unchanged; true when any went.
bool dropRepeated(nlohmann::json& schema, const nlohmann::json& rootProperties)
{
    const auto properties = schema.find("properties");
    if (properties == schema.end() || !properties->is_object()) {
        return false;
    }
    bool dropped = false;
    for (auto member = properties->begin(); member != properties->end();) {
        const auto same = rootProperties.find(member.key());
        if (same != rootProperties.end() && *same == *member) {
            member = properties->erase(member);
            dropped = true;
        } else {
            ++member;
        }
    }
    if (properties->empty()) {
        schema.erase(properties);
    }
    return dropped;
}

} // namespace

std::optional<nlohmann::json> singlePassSchema(const nlohmann::json& schema,
                                               const File_Read_Notice& beforeReading)
{
    // A root "$ref" leaves the root's other keywords unapplied; a reference
    // into "allOf" or "anyOf" applies an entry elsewhere. Either way an entry
    // may be met without the root's "properties", so none is folded.
    if (!schema.is_object() || schema.contains("$ref") || refersIntoCombinations(schema)) {
        return std::nullopt;
    }
    const auto rootProperties = schema.find("properties");
    if (rootProperties == schema.end() || !rootProperties->is_object()) {
        return std::nullopt;
    }
    nlohmann::json result = schema;
    bool folded = false;
    // Every keyword of the root holds together with its "properties", so a
    // property schema the root already applies need not be applied again
    // inside either list.
    for (const char* list : {"allOf", "anyOf"}) {
        const auto entries = result.find(list);
        if (entries == result.end() || !entries->is_array()) {
            continue;
        }
        for (auto& entry : *entries) {
            std::optional<nlohmann::json> referenced = inlinable(entry, beforeReading);
            if (referenced && dropRepeated(*referenced, *rootProperties)) {
                entry = std::move(*referenced);
                folded = true;
            }
        }
    }
    return folded ? std::optional<nlohmann::json>(std::move(result)) : std::nullopt;
}
