#pragma once
// The hub's MQTT device protocol as pure functions: topic names, the property
// bags that travel at the end of message topics, and the connect user name.

#include <string>

#include "hub/hub_message.h"

// Subscriptions of the device.
constexpr const char* kTwinResponseFilter = "$iothub/twin/res/#";
constexpr const char* kDesiredPatchFilter = "$iothub/twin/PATCH/properties/desired/#";
constexpr const char* kMethodRequestFilter = "$iothub/methods/POST/#";

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~.
std::string urlEncode(const std::string& text);
// Decodes %XX escapes; a malformed escape is kept as written, "+" stays "+".
std::string urlDecode(const std::string& text);

// "name=value" pairs joined by "&", names and values URL-encoded: the system
// properties first (their leading "$" kept), then the application properties.
std::string encodePropertyBag(const Hub_Message& message);
// Adds the pairs of a bag to the message: names starting with "$" as system
// properties, the others as application properties. Empty pieces are skipped;
// a piece without "=" is a name with an empty value.
void decodePropertyBag(const std::string& bag, Hub_Message& message);

// A device id fit for topics: not empty, no "/", "+", "#" or control bytes.
bool isValidDeviceId(const std::string& deviceId);
// "{hub host}/{device id}/?api-version=2021-04-12".
std::string hubUserName(const std::string& hubHost, const std::string& deviceId);

// "devices/{id}/messages/events/{bag}".
std::string eventTopic(const std::string& deviceId, const std::string& bag);
// "devices/{id}/messages/devicebound/#".
std::string cloudMessageFilter(const std::string& deviceId);
// True for a cloud-to-device topic of this device; bag = the topic's tail.
bool parseCloudMessageTopic(const std::string& deviceId, const std::string& topic,
                            std::string& bag);

// "$iothub/twin/GET/?$rid={rid}".
std::string twinGetTopic(const std::string& requestId);
// "$iothub/twin/PATCH/properties/reported/?$rid={rid}".
std::string twinReportedTopic(const std::string& requestId);
// True for "$iothub/twin/res/{status}/?$rid={rid}[&...]" with a numeric status
// and a non-empty request id.
bool parseTwinResponseTopic(const std::string& topic, int& status, std::string& requestId);
// True for "$iothub/twin/PATCH/properties/desired/..." .
bool isDesiredPatchTopic(const std::string& topic);
// True for "$iothub/methods/POST/{method}/?$rid={rid}" with both parts non-empty.
bool parseMethodTopic(const std::string& topic, std::string& methodName, std::string& requestId);
// "$iothub/methods/res/{status}/?$rid={rid}".
std::string methodResponseTopic(int status, const std::string& requestId);
