/*
 * Serves the reboot command, and keeps no state between calls. The message must carry a non-empty
 * rebootResources array and validStart/validEnd parameters in ISO 8601 form, and the current
 * wall-clock time must lie within that window. The images list is then read from the local web
 * service. For each named resource, the first image with that name is sent a reboot through a
 * WS_Images writer with action "reboot". Failed sends are counted and make the answer FAILURE,
 * naming each resource whose send failed.
 */
#include "commands/remote_reboot.h"

#include <ctime>
#include <syslog.h>

#include "commands/command_message.h"
#include "commands/command_patterns.h"
#include "foundation/logger.h"
#include "foundation/status_codes.h"
#include "foundation/utc_seconds.h"
#include "foundation/ws_images.h"
#include "foundation/ws_parameters.h"

namespace {

struct Reboot_Window {
    std::string start;
    std::string end;
};

// True only when name is present, holds an array and that array has at least one element.
bool isNonEmptyArray(const nlohmann::json& document, const char* name)
{
    const auto found = document.find(name);
    return found != document.end() && found->is_array() && !found->empty();
}

// Reads "validStart" and "validEnd" from the parameters; an answer when one
// fails its check, else "" with the window filled in.
std::string readWindow(const Command_Message& command, Reboot_Window& window)
{
    // A later element's value overrides an earlier one. A member missing from every element leaves
    // its field empty, which rebootAnswer then refuses.
    for (const nlohmann::json* element : command.parameters()) {
        if (const std::string* start = stringMember(*element, "validStart")) {
            if (!command_patterns::matchesIso8601(*start)) {
                logMessage(LOG_ERR, "Reboot validStart param <%s> failed iso8601 regex check <%s>", start->c_str(),
                           command_patterns::kIso8601);
                return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PARAM_START_FAIL_REGEX);
            }
            window.start = *start;
        }
        if (const std::string* end = stringMember(*element, "validEnd")) {
            if (!command_patterns::matchesIso8601(*end)) {
                logMessage(LOG_ERR, "Reboot validEnd param <%s> failed iso8601 regex check <%s>", end->c_str(),
                           command_patterns::kIso8601);
                return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PARAM_END_FAIL_REGEX);
            }
            window.end = *end;
        }
    }
    return std::string();
}

// Sends the reboot to the first image carrying each resource name; the failure
// text names every resource whose request failed.
std::string rebootImages(const nlohmann::json& resources, const nlohmann::json& images, WS_Images& writer,
                         int& failures)
{
    std::string failureText;
    for (const nlohmann::json& resource : resources) {
        // A non-string entry is logged in replaced-UTF-8 form and skipped; it is not counted as a
        // failure.
        if (!resource.is_string()) {
            logMessage(LOG_ERR, "Reboot resource <%s> is not a name, skipped.",
                       resource.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            continue;
        }
        const std::string& name = resource.get_ref<const std::string&>();
        // The break sends to the first matching image only. A resource that no image carries sends
        // nothing, adds no failure and leaves no text.
        for (const nlohmann::json& image : images) {
            const std::string* imageName = stringMember(image, "name");
            if (imageName == nullptr || *imageName != name) {
                continue;
            }
            std::string reply;
            // The request goes to /images/<name> with the value "foo"; a nonzero result adds one
            // failure and a sentence to the text.
            if (writer.write(reply, "/images/" + name, "foo") != 0) {
                failures += 1;
                logMessage(LOG_ERR, "Images reboot command failed <%s>, continuing.", reply.c_str());
                failureText += "Failed to send reboot command to <" + name + ">.";
            }
            // This debug line is logged after a failed send too.
            logMessage(LOG_DEBUG, "Sending reboot command to <%s>", name.c_str());
            break;
        }
    }
    return failureText;
}

std::string rebootAnswer(const Command_Message& command, const Command_Environment& environment)
{
    const nlohmann::json& document = command.document();
    // A message whose document is not an object is refused here, before any parameter is read.
    if (!document.is_object() || !isNonEmptyArray(document, "rebootResources")) {
        logMessage(LOG_ERR, "Reboot command didn't contain rebootResources array.");
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_REBOOT_FAIL_NO_RESOURCES);
    }
    Reboot_Window window;
    const std::string refused = readWindow(command, window);
    if (!refused.empty()) {
        return refused;
    }
    // Unlike the log upload there are no defaults: both bounds are required.
    if (window.start.empty() || window.end.empty()) {
        logMessage(LOG_ERR, "Reboot start and end parameters missing.");
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_REBOOT_PARAM_NO_TIMEFRAME);
    }
    const std::int64_t now = wallClockSeconds(environment);
    // Both ends are inclusive. With now at 1000, bounds of 900 and 1000 pass, while a start of
    // 1001 or an end of 999 is refused.
    if (rebootBoundSeconds(window.start) > now || rebootBoundSeconds(window.end) < now) {
        logMessage(LOG_ERR, "Reboot command invalid time frame.");
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_REBOOT_OUTSIDE_TIMEFRAME);
    }

    Curl_Data_Transfer transfer(environment.transfers);
    WS_Parameters reader(environment.webService.host, environment.webService.port, &transfer, WS_RESOURCE_IMAGES,
                         "/data");
    std::string text;
    if (reader.read(text) != 0) {
        logMessage(LOG_ERR, "Failed to get images resource for reboot command <%s>", text.c_str());
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_IMAGES_FAIL_RETRIEVE);
    }
    nlohmann::json images;
    Json_Parse_Failure failure;
    if (!parseJsonLogged(text, images, "Exception when trying to parse reboot command ws images <" + text + ">.",
                         failure)) {
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_IMAGES_PARSE_FAIL,
                              parseFailureText(text, failure));
    }
    // An images reply without a non-empty "image" array gets its own detail code, so the find
    // calls below always hit.
    if (!images.is_object() || !isNonEmptyArray(images, "image")) {
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_IMAGES_MISSING_ARRAY);
    }

    WS_Images writer(environment.webService.host, environment.webService.port, &transfer, "reboot");
    int failures = 0;
    const std::string failureText = rebootImages(*document.find("rebootResources"), *images.find("image"), writer,
                                                 failures);
    // Any failed send makes the whole answer FAILURE, even when other images were reached.
    const std::string answer =
        failures != 0 ? command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_REBOOT_FAIL_SEND, failureText)
                      : command.answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_REBOOT_SENT);
    logMessage(LOG_DEBUG, "Reboot response payload <%s>", answer.c_str());
    return answer;
}

} // namespace

std::int64_t rebootBoundSeconds(const std::string& text)
{
    // Fields start zeroed, and strptime's result is unchecked. Text it stops reading partway, such
    // as a fraction before the "Z", keeps the fields filled so far and zero for the rest.
    std::tm fields{};
    strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &fields);
    return utcSecondsFromTm(fields);
}

std::string runRemoteRebootCommand(const std::string& message, const Command_Environment& environment)
{
    // A message that cannot be parsed gets its own answer before any time or web-service check.
    const Command_Message command(message, "reboot", environment.webService);
    if (!command.parsed()) {
        return command.parseFailureAnswer();
    }
    return rebootAnswer(command, environment);
}
