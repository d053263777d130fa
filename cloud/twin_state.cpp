/*
 * Bridges the device twin and the machine's settings behind the local web service. Reads go
 * through readMachineTwinState, which fetches the parameters resource's "data" and parses it.
 * twinStateMatches compares that with a cached reported twin, and buildReportedTwin extends it
 * with the desired and firmware statuses. writeDesiredTwin walks a desired document, writes each
 * group item through writeItem and gathers the results into a status document. Each helper builds
 * its own Curl_Data_Transfer and WS_Parameters per call, so no client state is shared between
 * calls.
 */
#include "cloud/twin_state.h"

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "foundation/curl_data_transfer.h"
#include "foundation/get_current_time.h"
#include "foundation/iso8601_time.h"
#include "foundation/json_parse.h"
#include "foundation/linux_time.h"
#include "foundation/logger.h"
#include "foundation/status_codes.h"
#include "foundation/ws_parameters.h"

using nlohmann::json;

namespace {

// Compact text; text that is not valid UTF-8 is replaced rather than thrown on.
std::string compact(const json& value)
{
    // Indent -1 gives a single line, and ensure_ascii false keeps non-ASCII characters as UTF-8
    // rather than escapes.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The "data" object of the parameters resource, parsed.
bool readMachineTwinState(const Web_Service_Address& webService, json& state)
{
    Curl_Data_Transfer transfer;
    WS_Parameters parameters(webService.host, webService.port, &transfer, WS_RESOURCE_PARAMETERS, "/data");
    std::string text;
    if (parameters.read(text) != 0) {
        return false;
    }
    // A parse failure is logged with the raw text and returns false, so callers treat unreadable
    // and unparsable settings alike.
    return parseJsonLogged(text, state, "Exception when trying to parse machine twin state <" + text + ">.");
}

std::string currentTimestamp(const Web_Service_Address& webService)
{
    Curl_Data_Transfer transfer;
    WS_Parameters parameters(webService.host, webService.port, &transfer, WS_RESOURCE_PARAMETERS, "/data");
    Linux_Time clock;
    ISO8601_Time iso8601(&clock, &parameters);
    return Get_Current_Time(&iso8601).getTimestamp();
}

// One entry of the response tree.
json itemResult(int detail, const std::string& message)
{
    return {{"StatusDetail", twinStatusDetailName(detail)}, {"StatusDetailCode", detail}, {"message", message}};
}

// Writes one setting on a client of its own; the item's entry of the response
// tree. unanswered: the request got no answer of the service (a transfer
// failure, or a 5xx reply without an "error" member).
json writeItem(const Web_Service_Address& webService, const std::string& group, const std::string& item,
               const json& value, bool& written, bool& unanswered)
{
    const std::string path = "/parameters/" + group + "/" + item;
    // Strings are written without quotes and other values as their compact JSON: "abc" is written
    // as abc, 12 as 12, true as true, and {"a":1} as {"a":1}.
    const std::string text = value.is_string() ? value.get<std::string>() : compact(value);
    Curl_Data_Transfer transfer;
    WS_Parameters parameters(webService.host, webService.port, &transfer, WS_RESOURCE_PARAMETERS, "/data");
    std::string result;
    const int outcome = parameters.write(result, path, text);
    // A negative outcome is an answer from the service that refused the value, so written and
    // unanswered are both false.
    written = outcome == 0;
    // The client answers a positive result when no reply of the service came:
    // the transfer's own, or a server error without an "error" member.
    unanswered = outcome > 0;
    const int detail = written ? TWIN_STATUS_DETAIL_WRITE_SUCCESS : TWIN_STATUS_DETAIL_WRITE_FAILED;
    return itemResult(detail, twinStatusDetailMessage(detail) + " Value <" + text + ">, WS returns <" + result + ">");
}

// The "fota" member of the firmware answer: null without an answer, the
// parse-failure object when the answer is not JSON.
json fotaResult(const std::string& fotaAnswer)
{
    // An empty answer means no firmware answer at all, which is reported as null rather than as a
    // parse failure.
    if (fotaAnswer.empty()) {
        return nullptr;
    }
    json answer;
    Json_Parse_Failure failure;
    if (!parseJsonLogged(fotaAnswer, answer, "Failed to parse fota results <" + fotaAnswer + ">.", failure)) {
        const std::string message = twinStatusDetailMessage(TWIN_STATUS_DETAIL_FOTA_PARSE_FAIL) + " Doc was <" +
                                    fotaAnswer + "> Id: <" + std::to_string(failure.id) + ">, At byte: <" +
                                    std::to_string(failure.byte) + ">, Message: <" + failure.message + ">";
        // This object uses "status" and "statusCode", unlike the item entries' "StatusDetail"
        // keys.
        return {{"message", message},
                {"status", twinStatusDetailName(TWIN_STATUS_DETAIL_FOTA_PARSE_FAIL)},
                {"statusCode", TWIN_STATUS_DETAIL_FOTA_PARSE_FAIL}};
    }
    // A parsed answer that is not an object, or has no "fota" member, yields null; for example [1]
    // or {"x":1}.
    const auto fota = answer.is_object() ? answer.find("fota") : answer.end();
    return fota != answer.end() ? *fota : json(nullptr);
}

void setOutcome(json& document, int status, int detail)
{
    document["status"] = twinStatusName(status);
    document["statusCode"] = status;
    document["StatusDetail"] = twinStatusDetailName(detail);
    document["StatusDetailCode"] = detail;
    document["message"] = twinStatusDetailMessage(detail);
}

} // namespace

bool twinStateMatches(std::string cachedTwin, const Web_Service_Address& webService)
{
    json state;
    if (!readMachineTwinState(webService, state)) {
        return false;
    }
    json cached;
    if (!parseJsonLogged(cachedTwin, cached, "Failed to parse cached cloud state <" + cachedTwin + ">.")) {
        return false;
    }
    // Only an object can hold the cloud's own members; anything else differs.
    if (!cached.is_object()) {
        return false;
    }
    // These are the members buildReportedTwin adds, plus "$version", so only the settings are
    // compared. Erasing an absent member does nothing, and json equality ignores member order.
    cached.erase("$version");
    cached.erase("desiredStatus");
    cached.erase("fotaStatus");
    return state == cached;
}

bool machineTwinStateReadable(const Web_Service_Address& webService)
{
    json state;
    return readMachineTwinState(webService, state) && state.is_object();
}

std::string buildReportedTwin(std::string desiredStatus, std::string fotaStatus,
                              const Web_Service_Address& webService)
{
    json state;
    if (!readMachineTwinState(webService, state)) {
        return std::string();
    }
    // Members can only be added to an object.
    if (!state.is_object()) {
        logMessage(LOG_ERR, "Machine twin state is not an object <%s>", compact(state).c_str());
        return std::string();
    }
    json status;
    // An empty or unparsable desired status leaves the member out. A parsed non-object, such as a
    // string, is added without a timestamp.
    if (!desiredStatus.empty() &&
        parseJsonLogged(desiredStatus, status, "Failed to parse desired status <" + desiredStatus + ">.")) {
        if (status.is_object()) {
            // Fetching the timestamp makes its own web-service calls after the settings were read.
            status["message_timestamp"] = currentTimestamp(webService);
        }
        state["desiredStatus"] = std::move(status);
    }
    json fota;
    if (!fotaStatus.empty() && parseJsonLogged(fotaStatus, fota, "Failed to parse fota status <" + fotaStatus + ">.") &&
        !fota.is_null()) {
        state["fotaStatus"] = std::move(fota);
    }
    return compact(state);
}

std::string applyDesiredTwin(std::string desired, int version, std::string fotaAnswer,
                             const Web_Service_Address& webService)
{
    // Only the status text is returned; whether some write went unanswered is dropped.
    return writeDesiredTwin(desired, version, fotaAnswer, webService).status;
}

Desired_Writes writeDesiredTwin(const std::string& desired, int version, const std::string& fotaAnswer,
                                const Web_Service_Address& webService)
{
    Desired_Writes outcome;
    json document = {{"version", version}};
    json parsed;
    // On a parse failure the document carries a null response_tree and no "fota" member, and no
    // settings are written.
    if (!parseJsonLogged(desired, parsed, "Failed to parse desired payload <" + desired + ">.")) {
        setOutcome(document, TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_PARSE_FAIL);
        document["response_tree"] = nullptr;
        outcome.status = compact(document);
        return outcome;
    }
    // The firmware answer is worked out before any write and does not depend on them.
    const json fota = fotaResult(fotaAnswer);

    // When no entry is added, the tree stays null and is reported as the text "null".
    json tree; // null until the first entry
    int items = 0;
    int failures = 0;
    if (parsed.is_object()) {
        for (const auto& member : parsed.items()) {
            const std::string& name = member.key();
            const json& value = member.value();
            // A member without a name can be neither a group nor a null group.
            if (name.empty()) {
                continue;
            }
            // Only members whose names do not start with '$', whose values are objects and which
            // are not named "fota" are groups. Any other member counts only when its value is
            // null, as a null group. For example {"$version":3} is skipped, while
            // {"Telemetry":null} and {"$x":null} each count as one item.
            if (name[0] != '$' && value.is_object() && name != "fota") {
                for (const auto& item : value.items()) {
                    ++items;
                    // A null item counts as an item but not as a failure, so {"G":{"a":null}} ends
                    // as SUCCESS with ALL_SUCCESS.
                    if (item.value().is_null()) {
                        tree[name][item.key()] = itemResult(TWIN_STATUS_DETAIL_NULL_VALUE,
                                                            twinStatusDetailMessage(TWIN_STATUS_DETAIL_NULL_VALUE));
                        continue;
                    }
                    bool written = false;
                    bool unanswered = false;
                    tree[name][item.key()] =
                        writeItem(webService, name, item.key(), item.value(), written, unanswered);
                    // Refusals and unanswered writes both count as failures.
                    failures += written ? 0 : 1;
                    outcome.serviceUnanswered = outcome.serviceUnanswered || unanswered;
                }
            } else if (value.is_null()) {
                ++items;
                tree[name] = itemResult(TWIN_STATUS_DETAIL_NULL_OBJECT,
                                        twinStatusDetailMessage(TWIN_STATUS_DETAIL_NULL_OBJECT));
            }
        }
    }

    // For example, 3 items with 1 failure give PARTIAL and SOME_ITEMS, 2 items with 2 failures
    // give FAIL and ALL_FAIL, and a desired array gives 0 items and NO_ITEMS.
    if (items == 0) {
        setOutcome(document, TWIN_STATUS_SUCCESS, TWIN_STATUS_DETAIL_NO_ITEMS);
    } else if (failures == 0) {
        setOutcome(document, TWIN_STATUS_SUCCESS, TWIN_STATUS_DETAIL_ALL_SUCCESS);
    } else if (failures < items) {
        setOutcome(document, TWIN_STATUS_PARTIAL, TWIN_STATUS_DETAIL_SOME_ITEMS);
    } else {
        setOutcome(document, TWIN_STATUS_FAIL, TWIN_STATUS_DETAIL_ALL_FAIL);
    }
    // The tree and the firmware result are embedded as JSON text strings, not as nested objects.
    document["response_tree"] = compact(tree);
    document["fota"] = fota.is_null() ? json(nullptr) : json(compact(fota));
    outcome.status = compact(document);
    return outcome;
}

std::string buildTwinStatus(int status, int detail, std::string extra)
{
    std::string message = twinStatusDetailMessage(detail);
    if (!extra.empty()) {
        message += " " + extra;
    }
    // ordered_json keeps insertion order, so members appear in the order written here;
    // response_tree is always null.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["status"] = twinStatusName(status);
    document["statusCode"] = status;
    document["StatusDetail"] = twinStatusDetailName(detail);
    document["StatusDetailCode"] = detail;
    document["response_tree"] = nullptr;
    document["message"] = message;
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
