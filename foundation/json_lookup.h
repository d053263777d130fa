#pragma once
// Looks up a member by a dotted path ("metadata.message_UUID"): each name but
// the last must lead to an object.

#include <string>

#include <nlohmann/json.hpp>

// The member, or null when a step is missing or not an object.
const nlohmann::json* dottedLookup(const nlohmann::json& document, const std::string& dottedPath);
const nlohmann::ordered_json* dottedLookup(const nlohmann::ordered_json& document, const std::string& dottedPath);

// The member's text when it is a string; "" otherwise.
std::string dottedString(const nlohmann::json& document, const std::string& dottedPath);
