/*
 * Walks a dotted path one name at a time through nested objects; one template serves both json and
 * ordered_json, and dottedString adds a string check on top.
 */
#include "foundation/json_lookup.h"

namespace {

template <typename Json>
const Json* lookup(const Json& document, const std::string& dottedPath)
{
    const Json* current = &document;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type dot = dottedPath.find('.', start);
        // For "a.b" the first pass finds the dot at 1 and takes "a"; the second starts at 2, finds
        // no dot and takes "b"; an empty path or a trailing dot looks up a member named "".
        const std::string name = dottedPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // A step that reaches an array or scalar, the document itself included, ends the walk with
        // null.
        if (!current->is_object()) {
            return nullptr;
        }
        const auto found = current->find(name);
        if (found == current->end()) {
            return nullptr;
        }
        // The result points into document, so it stays valid only while document lives unchanged.
        current = &*found;
        if (dot == std::string::npos) {
            return current;
        }
        start = dot + 1;
    }
}

} // namespace

const nlohmann::json* dottedLookup(const nlohmann::json& document, const std::string& dottedPath)
{
    return lookup(document, dottedPath);
}

const nlohmann::ordered_json* dottedLookup(const nlohmann::ordered_json& document, const std::string& dottedPath)
{
    return lookup(document, dottedPath);
}

std::string dottedString(const nlohmann::json& document, const std::string& dottedPath)
{
    const nlohmann::json* member = dottedLookup(document, dottedPath);
    // A missing member and a non-string one both give "", the same as an empty string member.
    return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}
