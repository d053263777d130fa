#pragma once
// Builds the validator's valijson schemas (draft 7). The library follows each
// "$ref" by recursion and never checks where that leads, so a reference that
// comes back to itself, however it is spelt, or a chain too long to follow
// would overflow the stack. Such a schema is refused here instead, with a
// std::runtime_error as the library reports its own failures.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace valijson {
class Schema;
}

// The documents one build refers to, each fetched once through
// fetchJsonDocument (so a failure is logged once) and held until this object
// goes away. The library may ask for a document again; it gets the same one.
class Schema_Documents {
public:
    // beforeFetch is told each uri just before its document is read.
    explicit Schema_Documents(std::function<void(const std::string& uri)> beforeFetch);
    ~Schema_Documents();
    Schema_Documents(const Schema_Documents&) = delete;
    Schema_Documents& operator=(const Schema_Documents&) = delete;

    // The document, or null when it cannot be had.
    const nlohmann::json* fetch(const std::string& uri);

private:
    std::function<void(const std::string&)> beforeFetch_;
    std::map<std::string, const nlohmann::json*> documents_; // null for a failed fetch
};

// Populates schema from document; the documents it refers to come from
// documents. Throws std::runtime_error when the library cannot build it and
// when its references cannot be followed to a schema.
void populateBoundedSchema(const nlohmann::json& document, valijson::Schema& schema,
                           Schema_Documents& documents);
