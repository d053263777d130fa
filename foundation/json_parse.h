#pragma once
// Parsing JSON text without letting the library's exceptions escape: a syntax
// error is logged at LOG_ERR as "<context> Id: %d, At byte: %lu, Message: %s".

#include <string>

#include <nlohmann/json.hpp>

// True and the document in out, or false (out unchanged) after logging.
bool parseJsonLogged(const std::string& text, nlohmann::json& out, const std::string& context);
