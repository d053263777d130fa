// What the hub sends the device: the topics of twin responses, desired
// patches, direct methods and cloud-to-device messages, and the property bags
// at their ends.

#include <cstddef>
#include <cstdint>
#include <string>

#include "hub/hub_message.h"
#include "hub/hub_topics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string topic(reinterpret_cast<const char*>(data), size);
    int status = 0;
    std::string requestId;
    parseTwinResponseTopic(topic, status, requestId);
    isDesiredPatchTopic(topic);
    std::string methodName;
    parseMethodTopic(topic, methodName, requestId);

    std::string bag;
    if (parseCloudMessageTopic("dev-1", topic, bag)) {
        Hub_Message message = Hub_Message::createFromString("body");
        decodePropertyBag(bag, message);
        encodePropertyBag(message);
    }
    Hub_Message message = Hub_Message::createFromString("");
    decodePropertyBag(topic, message);
    urlDecode(topic);
    return 0;
}
