/*
 * Checks an image file name and a resource path against the ws_patterns rules, then posts
 * {"filename": value} to host:port, the path, "/" and the action, through the injected
 * Data_Transfer. Both checks run before any request is made. The reply text is collected but never
 * read, so only the transfer's status reaches the caller.
 */
#include "foundation/ws_images.h"

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "foundation/logger.h"
#include "foundation/ws_patterns.h"

WS_Images::WS_Images(const std::string& host, int port, Data_Transfer* transfer, const std::string& action)
    : host_(host), port_(port), transfer_(transfer), action_(action)
{
}

int WS_Images::write(std::string&, const std::string& path, const std::string& value)
{
    // The value is checked first, so a refused value is logged and the path is not examined.
    if (!ws_patterns::matchesImageValue(value)) {
        logTrace("Regex fail: value\n");
        logMessage(LOG_ERR, "WS_Images write failed regex <%s> on value <%s>", ws_patterns::kImageValue,
                   value.c_str());
        return -1;
    }
    // The path names an image taken from cloud data: it must stay one plain resource path.
    if (!ws_patterns::matchesImagePath(path)) {
        logTrace("Regex fail: address\n");
        logMessage(LOG_ERR, "WS_Images write failed regex <%s> on path <%s>", ws_patterns::kImagePath, path.c_str());
        return -1;
    }
    // The JSON library escapes the value, so it cannot break out of the body.
    const std::string body = nlohmann::json{{"filename", value}}.dump();
    logMessage(LOG_DEBUG, "JSON to write image: %s", body.c_str());
    std::string response;
    const int result = transfer_->post(host_ + ":" + std::to_string(port_) + path + "/" + action_, response, body);
    if (result != 0) {
        logMessage(LOG_DEBUG, "data transfer post returned error <%d>", result);
    }
    return result;
}
