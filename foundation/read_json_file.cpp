#include "foundation/read_json_file.h"

#include <fstream>
#include <sstream>
#include <syslog.h>

#include "foundation/json_parse.h"
#include "foundation/logger.h"

namespace {

bool readWholeFile(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    text = contents.str();
    // Only bad() counts as failure here, so an empty file gives empty text and success, and the
    // parser then decides what happens.
    return !file.bad();
}

bool referencedPath(const nlohmann::json& reference, std::string& path)
{
    return reference.is_string() && fileReferencePath(reference.get_ref<const std::string&>(), path);
}

// Adds the top-level "properties" of a referenced schema file to collected.
bool collectProperties(const std::string& path, nlohmann::json& collected)
{
    std::string text;
    if (path.empty() || !readWholeFile(path, text)) {
        logMessage(LOG_ERR, "Failed to open $ref json file");
        return false;
    }
    nlohmann::json referenced;
    if (!parseJsonLogged(text, referenced, "Failed to parse $ref JSON file.")) {
        return false;
    }
    // A referenced file that parses but is not an object, or has no object "properties", adds
    // nothing and is still a success.
    if (!referenced.is_object()) {
        return true;
    }
    const auto properties = referenced.find("properties");
    if (properties == referenced.end() || !properties->is_object()) {
        return true;
    }
    for (const auto& member : properties->items()) {
        // When two referenced files name the same property, the later one wins. "allOf" is walked
        // before "anyOf", so an "anyOf" entry overrides an "allOf" one.
        collected["properties"][member.key()] = member.value();
    }
    return true;
}

} // namespace

bool fileReferencePath(const std::string& reference, std::string& path)
{
    static const std::string kFileScheme = "file://";
    // A reference shorter than the scheme compares unequal here, so "file:/" gives false.
    if (reference.compare(0, kFileScheme.size(), kFileScheme) != 0) {
        return false;
    }
    path = reference.substr(kFileScheme.size());
    return true;
}

Read_Json_File::Read_Json_File(const std::string& path, const std::string& pointer)
    : path_(path), pointer_(pointer)
{
}

void Read_Json_File::setPointer(const std::string& pointer)
{
    pointer_ = pointer;
}

int Read_Json_File::read(std::string& value)
{
    nlohmann::json document;
    if (!loadDocument(document) || !inlineReferencedProperties(document)) {
        return -1;
    }
    const nlohmann::json* found = findPointer(document);
    if (found == nullptr) {
        return -1;
    }
    // A string comes back without quotes and anything else as compact JSON: 5 gives "5", and
    // {"a":1} gives {"a":1}.
    value = found->is_string() ? found->get<std::string>() : found->dump();
    return 0;
}

bool Read_Json_File::loadDocument(nlohmann::json& document) const
{
    std::string text;
    if (!readWholeFile(path_, text)) {
        logMessage(LOG_ERR, "Failed to open json file: %s", path_.c_str());
        return false;
    }
    logMessage(LOG_INFO, "Opened json file: %s", path_.c_str());
    if (!parseJsonLogged(text, document, "Failed to parse JSON file.")) {
        return false;
    }
    // A file holding just null parses successfully but is refused here.
    if (document.is_null()) {
        logMessage(LOG_ERR, "Null json pointer after parse");
        return false;
    }
    return true;
}

bool Read_Json_File::inlineReferencedProperties(nlohmann::json& document) const
{
    if (!document.is_object()) {
        return true;
    }
    nlohmann::json collected = nlohmann::json::object();
    for (const char* list : {"allOf", "anyOf"}) {
        const auto entries = document.find(list);
        if (entries == document.end() || !entries->is_array()) {
            continue;
        }
        for (const auto& entry : *entries) {
            // Entries that are not objects, and objects without "$ref", are skipped rather than
            // treated as errors.
            const auto reference = entry.is_object() ? entry.find("$ref") : entry.end();
            if (reference == entry.end()) {
                continue;
            }
            std::string path;
            if (referencedPath(*reference, path) && !collectProperties(path, collected)) {
                return false;
            }
        }
    }
    if (!collected.empty()) {
        // merge_patch merges recursively, so referenced properties override same-named root ones
        // member by member. If the root's "properties" is not an object, it is replaced.
        document.merge_patch(collected);
    }
    return true;
}

const nlohmann::json* Read_Json_File::findPointer(const nlohmann::json& document) const
{
    const nlohmann::json* current = &document;
    std::istringstream segments(pointer_);
    std::string segment;
    while (std::getline(segments, segment, '/')) {
        // Empty segments are skipped, so "", "/" and "/a//b" read as the root, the root and a then
        // b. No "~" escapes are decoded.
        if (segment.empty()) {
            continue;
        }
        // Arrays cannot be stepped into, so a numeric segment into an array fails as not found.
        const auto member = current->is_object() ? current->find(segment) : current->end();
        if (member == current->end()) {
            logMessage(LOG_ERR, "JSON pointer path <%s> not found in JSON file <%s>", segment.c_str(),
                       path_.c_str());
            return nullptr;
        }
        current = &*member;
    }
    return current;
}
