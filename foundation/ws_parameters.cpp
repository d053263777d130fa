/*
 * Reads one value out of a resource document of the local web service, and writes one setting to
 * it. readValue checks the pointer and the resource index and fetches and parses the GET reply.
 * For the parameters resource, while Shared_Reads is active, it reuses the reply kept for the same
 * URL. valueAtPointer then walks the pointer and turns the node into text or a parsed subtree.
 * write checks value and path, posts {"value": ...} to path + "/update", and maps the reply to 0,
 * the transfer's result, CURLE_HTTP_RETURNED_ERROR or -1.
 */
#include "foundation/ws_parameters.h"

#include <sstream>
#include <syslog.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "foundation/shared_reads.h"
#include "foundation/ws_patterns.h"

namespace {

// Parses a reply of the web service; false (with the failure text) when it is not JSON.
bool parseReply(const std::string& reply, nlohmann::json& document, std::string& failure)
{
    if (parseJsonWithinDepth(reply, document)) {
        return true;
    }
    logTrace("Failed to parse json response.\n");
    // The failure text is the same whatever made the parse fail.
    failure = "Caught json::parse_error";
    return false;
}

// The compact text of a non-null top-level "error" member, or "" when the reply has none.
std::string serviceError(const nlohmann::json& document)
{
    // A reply that is an array, string or number carries no error member and counts as error-free.
    if (!document.is_object()) {
        return std::string();
    }
    const auto error = document.find("error");
    // "error": null counts as no error.
    if (error == document.end() || error->is_null()) {
        return std::string();
    }
    // dump gives compact JSON, so a string error keeps its quotes: {"error":"busy"} yields "busy"
    // in quotes.
    return error->dump();
}

} // namespace

WS_Parameters::WS_Parameters(const std::string& host, int port, Data_Transfer* transfer, int resource,
                             const std::string& jsonPointer)
    : host_(host),
      port_(port),
      transfer_(transfer),
      resource_(resource),
      resourcePaths_{"/parameters", "/images", "/events", "/histograms"},
      jsonPointer_(jsonPointer)
{
}

void WS_Parameters::setPointer(const std::string& pointer)
{
    jsonPointer_ = pointer;
}

std::string WS_Parameters::resourceUrl() const
{
    // resource_ indexes resourcePaths_ unchecked, so it must already be within 0 to 3 (readValue
    // checks this first). For example, resource 2 gives host:port/events.
    return host_ + ":" + std::to_string(port_) + resourcePaths_[static_cast<size_t>(resource_)];
}

int WS_Parameters::read(std::string& value)
{
    // A null target means objects and arrays come back as their JSON text.
    return readValue(value, nullptr);
}

int WS_Parameters::readParsed(std::string& value, nlohmann::json& document)
{
    return readValue(value, &document);
}

int WS_Parameters::readValue(std::string& value, nlohmann::json* parsed)
{
    // The pointer is checked before the resource index and before any request is made.
    if (!ws_patterns::matchesPointer(jsonPointer_)) {
        logMessage(LOG_ERR, "WS Get failed regex <%s> on json pointer <%s>", ws_patterns::kPointer,
                   jsonPointer_.c_str());
        return -1;
    }
    // resource_ is a plain int, so the index into resourcePaths_ is bounded here.
    if (resource_ < WS_RESOURCE_PARAMETERS || resource_ > WS_RESOURCE_HISTOGRAMS) {
        logMessage(LOG_ERR, "WS resource index <%d> is not valid", resource_);
        return -1;
    }
    const std::string url = resourceUrl();
    // Several parts of one report read the machine parameters: they share one
    // reply. Other resources are read once per report and are not kept.
    const bool shared = resource_ == WS_RESOURCE_PARAMETERS && Shared_Reads::active();
    if (shared) {
        // A kept reply must serve later reads intact, so it is passed as not owned and values are
        // copied out of it.
        if (nlohmann::json* kept = Shared_Reads::find(url)) {
            return valueAtPointer(*kept, false, value, parsed);
        }
    }
    nlohmann::json reply;
    // On failure, value already holds the transfer's response or the parse failure text.
    const int result = fetch(url, reply, value);
    if (result != 0) {
        return result;
    }
    if (shared) {
        // The reply is moved into the shared store, and the stored reference is read without
        // moving, for the same reason as a kept reply.
        return valueAtPointer(Shared_Reads::keep(url, std::move(reply)), false, value, parsed);
    }
    // The reply is local and discarded afterwards, so strings and subtrees can be moved out
    // instead of copied.
    return valueAtPointer(reply, true, value, parsed);
}

int WS_Parameters::fetch(const std::string& url, nlohmann::json& reply, std::string& failure)
{
    std::string response;
    // On a transfer failure the response body becomes the failure text.
    const int result = transfer_->get(url, response);
    if (result != 0) {
        logTrace("Failed get parameters request: %s\n", response.c_str());
        failure = response;
        return result;
    }
    // A reply that is not JSON gives -1 even though the transfer succeeded.
    return parseReply(response, reply, failure) ? 0 : -1;
}

int WS_Parameters::valueAtPointer(nlohmann::json& reply, bool owned, std::string& value,
                                  nlohmann::json* parsed) const
{
    // A service error wins even where the pointer would resolve.
    const std::string error = serviceError(reply);
    if (!error.empty()) {
        logTrace("WS reports an error.\n");
        value = "WS error: " + error;
        return -1;
    }
    // Walk the pointer member by member: only objects are entered, never arrays.
    nlohmann::json* node = &reply;
    // Splitting "/data/General" at '/' gives "", "data" and "General". Empty segments are skipped,
    // and no "~" escapes are decoded, so segments are used as member names verbatim.
    std::istringstream segments(jsonPointer_);
    std::string segment;
    while (std::getline(segments, segment, '/')) {
        if (segment.empty()) {
            continue;
        }
        // Only objects are searched: a segment such as "0" under an array fails as not found.
        const auto member = node->is_object() ? node->find(segment) : node->end();
        if (!node->is_object() || member == node->end()) {
            logTrace("JSON pointer path not found: %s\n", segment.c_str());
            value = "JSON pointer path not found: " + segment;
            return -1;
        }
        node = &*member;
    }
    if (node->is_string()) {
        // Moving a long string out of an owned reply avoids a copy.
        value = owned ? std::move(node->get_ref<std::string&>()) : node->get<std::string>();
    } else if (node->is_boolean()) {
        // Booleans become "true" or "false".
        value = node->get<bool>() ? "true" : "false";
    } else if ((node->is_object() || node->is_array()) && parsed != nullptr) {
        // value is cleared so a caller of readParsed sees empty text and takes the document.
        value.clear();
        *parsed = owned ? std::move(*node) : *node;
    } else if (node->is_object() || node->is_array() || node->is_number()) {
        // Numbers become their JSON text (10 gives "10"), and objects and arrays become compact
        // JSON when there is no parsed target.
        value = node->dump();
    } else {
        // A null value lands here as "Bad type null".
        value = std::string("Bad type ") + node->type_name();
        logTrace("WS_Parameters: Received unsupported type: %s\n", node->type_name());
        return -1;
    }
    return 0;
}

int WS_Parameters::write(std::string& result, const std::string& path, const std::string& value)
{
    // The value is checked before the path, and a refused value stops before the path is examined.
    if (!ws_patterns::matchesSettingValue(value)) {
        logTrace("Regex fail: value\n");
        logMessage(LOG_ERR, "WS write failed regex <%s> on value <%s>", ws_patterns::kSettingValue, value.c_str());
        return -1;
    }
    // The path uses the pointer pattern, so segments holding dots are refused here.
    if (!ws_patterns::matchesPointer(path)) {
        logTrace("Regex fail: address\n");
        logMessage(LOG_ERR, "WS Get failed regex <%s> on path <%s>", ws_patterns::kPointer, path.c_str());
        return -1;
    }
    const std::string body = nlohmann::json{{"value", value}}.dump();
    logMessage(LOG_DEBUG, "JSON to write setting: %s", body.c_str());
    std::string response;
    long httpStatus = 0;
    const int transferResult = transfer_->postWithStatus(host_ + ":" + std::to_string(port_) + path + "/update",
                                                         response, body, httpStatus);
    // A failed transfer is returned as is, without the reply being parsed.
    if (transferResult != 0) {
        logMessage(LOG_DEBUG, "data transfer post returned error <%d>", transferResult);
        return transferResult;
    }
    nlohmann::json document;
    std::string failure;
    // A parse failure does not return yet: the 5xx check below takes precedence over it.
    const bool parsed = parseReply(response, document, failure);
    const std::string error = parsed ? serviceError(document) : std::string();
    // A service error is reported even when the HTTP status is 5xx.
    if (!error.empty()) {
        logMessage(LOG_ERR, "WS reports an error: <%s>", error.c_str());
        result = "WS error: " + error;
        return -1;
    }
    // A server error without an "error" of the service's own (a front whose
    // service restarts, say) is no answer of the service to this write.
    if (httpStatus >= 500) {
        logMessage(LOG_DEBUG, "WS write answered HTTP <%ld> without an error", httpStatus);
        return CURLE_HTTP_RETURNED_ERROR;
    }
    // A non-JSON reply below 500 gives -1 with "Caught json::parse_error" in result.
    if (!parsed) {
        result = failure;
        return -1;
    }
    // On success result is left untouched.
    return 0;
}
