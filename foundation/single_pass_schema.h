#pragma once
// Report schema files come with the "properties" of the files they reference
// (under a top-level "allOf" or "anyOf") copied into their own "properties",
// so a validator checks each of those members twice. singlePassSchema gives
// a schema that accepts exactly the same documents and checks them once: the
// referenced file stands inline, without the property schemas the root
// already holds unchanged. Its error lists differ from the original's, so it
// serves only to tell valid from invalid.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The single-pass schema, or nothing when no reference can be folded in this
// way, or when something but the root itself could reach a folded entry (a
// root "$ref", or a "$ref" into the root's "allOf" or "anyOf"). beforeReading is told the path of every file just before it is read
// (so that a change made while it is read can be noticed). Logs nothing.
using File_Read_Notice = std::function<void(const std::string& path)>;
std::optional<nlohmann::json> singlePassSchema(const nlohmann::json& schema,
                                               const File_Read_Notice& beforeReading);
