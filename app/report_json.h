#pragma once
// JSON helpers shared by the report generators.

#include <string>

#include <nlohmann/json.hpp>

// Parses text as a JSON object and merges its top-level members into merged
// (a null merged becomes an object first). False, after logging with the
// source's name, when the text is not a JSON object; merged is then unchanged.
bool mergeReportFragment(const std::string& text, nlohmann::json& merged, const char* source);

// Compact text of a document; bytes that are not UTF-8 are replaced instead
// of throwing.
std::string compactDump(const nlohmann::json& document);
