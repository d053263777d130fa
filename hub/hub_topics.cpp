/*
 * Builds and parses the hub's MQTT topic strings. Event topics carry a message's properties as a
 * URL-encoded property bag. Twin, method and cloud-message topics are recognised by fixed
 * prefixes, and their request id comes from the "$rid" query value. A parser returns false on any
 * mismatch, but by then some outputs may already be written, as status is in
 * parseTwinResponseTopic.
 */
#include "hub/hub_topics.h"

#include <cstdlib>

namespace {

const std::string kTwinResponsePrefix = "$iothub/twin/res/";
const std::string kDesiredPatchPrefix = "$iothub/twin/PATCH/properties/desired/";
const std::string kMethodRequestPrefix = "$iothub/methods/POST/";

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The value of name in a query such as "?$rid=1&$version=2"; false when absent.
bool queryValue(const std::string& query, const std::string& name, std::string& value)
{
    if (query.empty() || query[0] != '?') {
        return false;
    }
    std::size_t start = 1;
    // The <= lets a trailing "&" yield one last empty piece. Once start passes the end, the loop
    // stops.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        // The name must match the whole text before "=". For "$rid", a piece "$ridx=1" is skipped,
        // and a piece "$rid" with no "=" never matches.
        if (equals != std::string::npos && piece.compare(0, equals, name) == 0 &&
            equals == name.size()) {
            value = piece.substr(equals + 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Splits "{segment}/{query}" after a prefix: the segment may not hold "/".
bool splitSegmentAndQuery(const std::string& rest, std::string& segment, std::string& query)
{
    const std::size_t slash = rest.find('/');
    // A leading slash would mean an empty segment, so it is refused. Example: "200/?$rid=7" gives
    // segment "200" and query "?$rid=7".
    if (slash == std::string::npos || slash == 0) {
        return false;
    }
    segment = rest.substr(0, slash);
    query = rest.substr(slash + 1);
    return true;
}

bool parseStatus(const std::string& text, int& status)
{
    if (text.empty() || text.size() > 9) {
        return false;
    }
    // An optional leading minus is allowed, but "-" alone is refused. Nine characters at most
    // keeps atoi within int range.
    std::size_t i = (text[0] == '-') ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return false;
    }
    status = std::atoi(text.c_str());
    return true;
}

} // namespace

std::string urlEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Every byte outside A-Z, a-z, 0-9 and "-._~" becomes %XX in upper-case hex. Example: a space
    // gives "%20" and "$" gives "%24".
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string urlDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound i + 2 < size ensures both hex digits exist. A "%" without two valid hex digits
        // is copied as is, so "%41" gives "A" while a trailing "%4" stays "%4".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string encodePropertyBag(const Hub_Message& message)
{
    std::string bag;
    auto append = [&bag](const std::string& name, const std::string& value) {
        if (!bag.empty()) bag += '&';
        bag += name;
        bag += '=';
        bag += urlEncode(value);
    };
    for (const auto& property : message.systemProperties()) {
        // The "$" is written raw and only the rest of the name is encoded. decodePropertyBag then
        // still sees a leading "$" and routes the name back to the system properties.
        append("$" + urlEncode(property.first.substr(1)), property.second);
    }
    for (const auto& property : message.properties()) {
        append(urlEncode(property.first), property.second);
    }
    return bag;
}

void decodePropertyBag(const std::string& bag, Hub_Message& message)
{
    std::size_t start = 0;
    while (start <= bag.size()) {
        std::size_t end = bag.find('&', start);
        if (end == std::string::npos) end = bag.size();
        const std::string piece = bag.substr(start, end - start);
        start = end + 1;
        // Empty pieces, from "&&" or a trailing "&", are skipped. A piece without "=" yields an
        // empty value.
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        const std::string name = urlDecode(piece.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? std::string() : urlDecode(piece.substr(equals + 1));
        // The setters' results are ignored, so a name they refuse is dropped, such as an empty
        // name or a lone "$".
        if (!name.empty() && name[0] == '$') {
            message.setSystemProperty(name, value);
        } else {
            message.setProperty(name, value);
        }
    }
}

bool isValidDeviceId(const std::string& deviceId)
{
    if (deviceId.empty()) {
        return false;
    }
    for (unsigned char c : deviceId) {
        // Refuses control characters, DEL, the MQTT level separator "/" and the wildcards "+" and
        // "#", since the id is placed directly into topic strings and filters.
        if (c < 0x20 || c == 0x7F || c == '/' || c == '+' || c == '#') {
            return false;
        }
    }
    return true;
}

std::string hubUserName(const std::string& hubHost, const std::string& deviceId)
{
    return hubHost + "/" + deviceId + "/?api-version=2021-04-12";
}

std::string eventTopic(const std::string& deviceId, const std::string& bag)
{
    return "devices/" + deviceId + "/messages/events/" + bag;
}

std::string cloudMessageFilter(const std::string& deviceId)
{
    return "devices/" + deviceId + "/messages/devicebound/#";
}

bool parseCloudMessageTopic(const std::string& deviceId, const std::string& topic,
                            std::string& bag)
{
    // Accepts the topic with or without a trailing bag. Anything after "devicebound" other than
    // "/" refuses it, as in "devicebound2".
    const std::string prefix = "devices/" + deviceId + "/messages/devicebound";
    if (!startsWith(topic, prefix)) {
        return false;
    }
    const std::string rest = topic.substr(prefix.size());
    if (rest.empty()) {
        bag.clear();
        return true;
    }
    if (rest[0] != '/') {
        return false;
    }
    bag = rest.substr(1);
    return true;
}

std::string twinGetTopic(const std::string& requestId)
{
    return "$iothub/twin/GET/?$rid=" + requestId;
}

std::string twinReportedTopic(const std::string& requestId)
{
    return "$iothub/twin/PATCH/properties/reported/?$rid=" + requestId;
}

bool parseTwinResponseTopic(const std::string& topic, int& status, std::string& requestId)
{
    if (!startsWith(topic, kTwinResponsePrefix)) {
        return false;
    }
    std::string segment;
    std::string query;
    std::string rid;
    if (!splitSegmentAndQuery(topic.substr(kTwinResponsePrefix.size()), segment, query) ||
        !parseStatus(segment, status) || !queryValue(query, "$rid", rid) || rid.empty()) {
        return false;
    }
    requestId = rid;
    return true;
}

bool isDesiredPatchTopic(const std::string& topic)
{
    return startsWith(topic, kDesiredPatchPrefix);
}

bool parseMethodTopic(const std::string& topic, std::string& methodName, std::string& requestId)
{
    if (!startsWith(topic, kMethodRequestPrefix)) {
        return false;
    }
    std::string segment;
    std::string query;
    std::string rid;
    if (!splitSegmentAndQuery(topic.substr(kMethodRequestPrefix.size()), segment, query) ||
        !queryValue(query, "$rid", rid) || rid.empty()) {
        return false;
    }
    // The method name is returned as it appears in the topic, without URL decoding.
    methodName = segment;
    requestId = rid;
    return true;
}

std::string methodResponseTopic(int status, const std::string& requestId)
{
    return "$iothub/methods/res/" + std::to_string(status) + "/?$rid=" + requestId;
}
