#pragma once
// Parsing JSON text without letting the library's exceptions escape: a syntax
// error is logged at LOG_ERR as "<context> Id: %d, At byte: %lu, Message: %s".

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// What the parser said of a text it refused: its error id, the byte where it
// stopped (0 when the error is not about a position) and its message.
struct Json_Parse_Failure {
    int id = 0;
    std::size_t byte = 0;
    std::string message;
};

// Documents nested deeper than this are refused wherever text is parsed:
// copying, dumping and merging a document recurse once per level, so a deeper
// one could overflow the stack.
constexpr std::size_t kMaxJsonDepth = 256;
// False when arrays and objects in text nest deeper than maxDepth (strings
// are skipped; the text need not be valid JSON). Cheap: one pass, no allocation.
bool jsonDepthWithin(const std::string& text, std::size_t maxDepth = kMaxJsonDepth);

// True and the document in out when text is JSON nested no deeper than
// maxDepth; false (out unchanged) otherwise. The depth is checked while the
// text is parsed, in one pass; logs and throws nothing.
bool parseJsonWithinDepth(const std::string& text, nlohmann::json& out, std::size_t maxDepth = kMaxJsonDepth);

// True and the document in out, or false (out unchanged) after logging.
bool parseJsonLogged(const std::string& text, nlohmann::json& out, const std::string& context);
// The same, handing back what the parser said for callers that quote it.
bool parseJsonLogged(const std::string& text, nlohmann::json& out, const std::string& context,
                     Json_Parse_Failure& failure);
// The same, with the context made only when the text is refused (for a
// context that quotes a large text).
bool parseJsonLogged(const std::string& text, nlohmann::json& out,
                     const std::function<std::string()>& context);
