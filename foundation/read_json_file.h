#pragma once
// Reads one value out of a JSON file by a JSON pointer. Schema files get the
// "properties" of the local files they reference ("file://" under a top-level
// "allOf" or "anyOf") merged into their own "properties" on the way.

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/settings.h"

class Read_Json_File : public Settings_Reader_Iface {
public:
    Read_Json_File(const std::string& path, const std::string& pointer);

    // 0 and the value at the pointer (a string without quotes, anything else
    // as compact JSON); -1 on any failure, value untouched. The file is read
    // again on every call.
    int read(std::string& value) override;
    // Segments are separated by "/"; empty ones are skipped. Pointers name
    // object members only.
    void setPointer(const std::string& pointer) override;

private:
    bool loadDocument(nlohmann::json& document) const;
    bool inlineReferencedProperties(nlohmann::json& document) const;
    const nlohmann::json* findPointer(const nlohmann::json& document) const;

    std::string path_;
    std::string pointer_;
};

// True for a "file://" reference, with the local path after the scheme (empty
// for "file://" alone, which then cannot be opened).
bool fileReferencePath(const std::string& reference, std::string& path);
