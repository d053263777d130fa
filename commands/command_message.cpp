/*
 * Wraps one command payload. The constructor parses it once, keeps the parse failure for
 * parseFailureAnswer and reads the UUID only when parsing succeeded. answer and parseFailureAnswer
 * both go through buildCommandResponse with the stored web-service address. The free helpers check
 * the JSON type before reading and return null instead of throwing.
 */
#include "commands/command_message.h"

#include "foundation/command_response.h"
#include "foundation/json_lookup.h"
#include "foundation/status_codes.h"

Command_Message::Command_Message(const std::string& text, const std::string& what,
                                 const Web_Service_Address& webService)
    : text_(text), webService_(webService)
{
    parsed_ = parseJsonLogged(text, document_,
                              "Exception when trying to parse " + what + " command payload <" + text + ">.", failure_);
    if (!parsed_) {
        // When parsing fails, uuid_ stays empty.
        return;
    }
    // The intake checked the UUID, but a message recovered from the state file
    // was only checked for its "command".
    uuid_ = dottedString(document_, "metadata.message_UUID");
}

std::string Command_Message::answer(int status, int detail, const std::string& extra) const
{
    return buildCommandResponse(status, detail, extra, uuid_, webService_);
}

std::string Command_Message::parseFailureAnswer() const
{
    // The UUID argument is empty because the payload never parsed.
    return buildCommandResponse(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PARSE_FAIL,
                                parseFailureText(text_, failure_), "", webService_);
}

std::vector<const nlohmann::json*> Command_Message::parameters() const
{
    std::vector<const nlohmann::json*> elements;
    // A payload that parsed to a non-object, such as an array, has no parameters.
    if (!document_.is_object()) {
        return elements;
    }
    const auto found = document_.find("parameters");
    if (found == document_.end() || !found->is_array()) {
        return elements;
    }
    for (const nlohmann::json& element : *found) {
        // Non-object elements are skipped: [{"a":1}, 5, {"b":2}] gives two pointers. They point
        // into document_, so they stay valid only while this message lives.
        if (element.is_object()) {
            elements.push_back(&element);
        }
    }
    return elements;
}

const std::string* stringMember(const nlohmann::json& object, const char* name)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return nullptr;
    }
    // The pointer refers into object and stays valid only while object is alive and unchanged.
    return found->get_ptr<const std::string*>();
}

const bool* booleanMember(const nlohmann::json& object, const char* name)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_boolean()) {
        return nullptr;
    }
    return found->get_ptr<const bool*>();
}

const std::string* uploadDestinationUrl(const nlohmann::json& document)
{
    if (!document.is_object()) {
        return nullptr;
    }
    const auto destination = document.find("uploadDestination");
    // A "uploadDestination" that is not an object, such as a string, reaches stringMember, which
    // returns null.
    return destination == document.end() ? nullptr : stringMember(*destination, "presign");
}

std::string parseFailureText(const std::string& text, const Json_Parse_Failure& failure)
{
    // The id and byte come straight from the parse failure, so they are whatever the parse
    // recorded.
    return "Command payload <" + text + ">. Id: " + std::to_string(failure.id) +
           ", At byte: " + std::to_string(failure.byte) + ", Message: " + failure.message;
}
