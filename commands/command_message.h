#pragma once
// A cloud command message as the handlers read it: parsed once, its UUID read
// defensively, and every answer built with that UUID. Members of the wrong
// JSON type read as absent, so no access throws.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/json_parse.h"
#include "foundation/web_service_address.h"

class Command_Message {
public:
    // Parses text; when it does not parse, logs at LOG_ERR "Exception when trying
    // to parse <what> command payload <text>. Id: ..., At byte: ..., Message: ...".
    Command_Message(const std::string& text, const std::string& what, const Web_Service_Address& webService);

    bool parsed() const { return parsed_; }
    const nlohmann::json& document() const { return document_; }
    // "metadata"."message_UUID", or "" when it is absent or not a string.
    const std::string& uuid() const { return uuid_; }

    // The answer with this message's UUID.
    std::string answer(int status, int detail, const std::string& extra = std::string()) const;
    // The PARSE_FAIL answer for a message that did not parse (UUID null).
    std::string parseFailureAnswer() const;

    // The object elements of "parameters", in order; none when it is absent or
    // not an array. Later elements override earlier ones.
    std::vector<const nlohmann::json*> parameters() const;

private:
    std::string text_;
    Web_Service_Address webService_;
    nlohmann::json document_;
    Json_Parse_Failure failure_;
    std::string uuid_;
    bool parsed_ = false;
};

// The member name of object as a string, or null when object is not an object
// or the member is absent or not a string.
const std::string* stringMember(const nlohmann::json& object, const char* name);
// The same for a boolean member.
const bool* booleanMember(const nlohmann::json& object, const char* name);

// "uploadDestination"."presign" of a command document, or null when either is
// absent or of another type.
const std::string* uploadDestinationUrl(const nlohmann::json& document);

// "Command payload <text>. Id: <id>, At byte: <byte>, Message: <message>": the
// extra text of answers about a text that did not parse.
std::string parseFailureText(const std::string& text, const Json_Parse_Failure& failure);
