/*
 * Runs three commands that each finish in one call. Each parses the message through
 * Command_Message under its own name and returns that object's parse-failure answer when parsing
 * fails. Otherwise it answers with a status and a detail code. The upload-hours command turns the
 * message's parameters into a JSON request for the scheduler and maps the scheduler's reply string
 * to a status. The switch-endpoint command reads its outcome from the subject's result flag and
 * passes the connector's text along as extra answer text.
 */
#include "commands/short_commands.h"

#include <syslog.h>

#include "commands/command_message.h"
#include "commands/command_patterns.h"
#include "foundation/logger.h"
#include "foundation/status_codes.h"

std::string runTestCommand(const std::string& message, const Command_Environment& environment)
{
    const Command_Message command(message, "test", environment.webService);
    if (!command.parsed()) {
        return command.parseFailureAnswer();
    }
    return command.answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD);
}

std::string runUploadHoursCommand(const std::string& message, Observer_Iface* scheduler, Observable_Iface* subject,
                                  const Command_Environment& environment)
{
    // Defaults for every field the scheduler reads; an element only overrides the fields it names,
    // and a later element overrides an earlier one.
    nlohmann::json request = {{"compressionType", "none"}, {"triageValidation", false}, {"removeEvents", false}};
    const Command_Message command(message, "upload hours", environment.webService);
    if (!command.parsed()) {
        return command.parseFailureAnswer();
    }
    for (const nlohmann::json* element : command.parameters()) {
        // The compression value is checked against the pattern before use; the first mismatch ends
        // the command with a failure answer, and later elements are not read.
        if (const std::string* compression = stringMember(*element, "compression")) {
            if (!command_patterns::matchesCompression(*compression)) {
                logMessage(LOG_ERR, "Upload hours param <%s> failed regex check <%s>", compression->c_str(),
                           command_patterns::kCompression);
                return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PARAM_COMPRESSION_FAIL_REGEX);
            }
            request["compressionType"] = *compression;
        }
        if (const bool* removeEvents = booleanMember(*element, "removeEvents")) {
            request["removeEvents"] = *removeEvents;
        }
        if (const bool* triageValidation = booleanMember(*element, "triageValidation")) {
            request["triageValidation"] = *triageValidation;
        }
    }
    // The uuid is set after the loop, so the request always carries the message's own uuid.
    request["uuid"] = command.uuid();

    // The scheduler reads the request as an nlohmann::json and answers a string in its place.
    Observer_Argument argument;
    argument.set(request);
    // The scheduler is optional; the reply is read from the argument either way.
    if (scheduler != nullptr) {
        scheduler->update(subject, &argument);
    }
    bool failed = false;
    const std::string reply = argument.getString(failed);
    if (failed) {
        logMessage(LOG_ERR, "Failed to get string argument from schedule interactor <%s>",
                   argument.getError().c_str());
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_ARGUMENT_FAILED);
    }
    // Only the exact strings SUCCESS and WAIT are recognized; any other reply, FAILED included,
    // answers as a failed payload send.
    if (reply == "SUCCESS") {
        return command.answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_PAYLOAD_SENT);
    }
    if (reply == "WAIT") {
        return command.answer(COMMAND_STATUS_WAIT, COMMAND_STATUS_DETAIL_NONE);
    }
    return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PAYLOAD_FAIL_SEND);
}

std::string runSwitchEndpointCommand(const std::string& message, Observer_Iface* connector,
                                     Observable_Iface* subject, const Command_Environment& environment)
{
    const Command_Message command(message, "switch endpoint", environment.webService);
    if (!command.parsed()) {
        return command.parseFailureAnswer();
    }
    Observable_Iface ownSubject;
    // A local subject stands in when the caller gives none. Its flag is cleared first, so a
    // connector that never sets it reports failure.
    Observable_Iface* target = subject != nullptr ? subject : &ownSubject;
    target->result = false;
    Observer_Argument argument;
    if (connector != nullptr) {
        connector->update(target, &argument);
    }
    bool failed = false;
    const std::string reply = argument.getString(failed);
    // A failed string read is only logged; the status still follows the result flag, and the
    // answer carries whatever text came back.
    if (failed) {
        logMessage(LOG_ERR, "Failed to get string argument from connect interactor <%s>",
                   argument.getError().c_str());
    }
    return command.answer(target->result ? COMMAND_STATUS_SUCCESS : COMMAND_STATUS_FAILURE,
                          COMMAND_STATUS_DETAIL_NONE, reply);
}
