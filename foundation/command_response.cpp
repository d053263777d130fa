/*
 * Builds the JSON answer to a cloud command: the status and detail codes with their names, a
 * message, the command's UUID and a fresh timestamp. The timestamp comes from a chain of clients
 * built for each call: a Linux clock and a curl transfer feed WS_Parameters, which feeds
 * ISO8601_Time and then Get_Current_Time.
 */
#include "foundation/command_response.h"

#include <nlohmann/json.hpp>

#include "foundation/curl_data_transfer.h"
#include "foundation/get_current_time.h"
#include "foundation/iso8601_time.h"
#include "foundation/linux_time.h"
#include "foundation/status_codes.h"
#include "foundation/ws_parameters.h"

namespace {

// The clients live only for the call, so answers built on different threads share nothing.
std::string currentTimestamp(const Web_Service_Address& webService)
{
    Linux_Time clock;
    Curl_Data_Transfer transfer;
    // The parameters are read from the web service's "/data" resource at the given host and port.
    WS_Parameters parameters(webService.host, webService.port, &transfer, WS_RESOURCE_PARAMETERS, "/data");
    ISO8601_Time time(&clock, &parameters);
    return Get_Current_Time(&time).getTimestamp();
}

} // namespace

std::string buildCommandResponse(int status, int detail, const std::string& extra, const std::string& uuid,
                                 const Web_Service_Address& webService)
{
    std::string message = commandStatusDetailMessage(detail);
    if (!extra.empty()) {
        // With detail message "Done" and extra "x" the message is "Done. x".
        message += ". " + extra;
    }
    nlohmann::json response;
    response["status"] = commandStatusName(status);
    response["StatusCode"] = status;
    response["StatusDetail"] = commandStatusDetailName(detail);
    response["StatusDetailCode"] = detail;
    response["message"] = message;
    response["metadata"]["message_UUID"] = uuid.empty() ? nlohmann::json() : nlohmann::json(uuid);
    response["message_timestamp"] = currentTimestamp(webService);
    // Indent -1 keeps it on one line; false leaves non-ASCII characters unescaped.
    return response.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
