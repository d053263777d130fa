#pragma once
// A cloud publishing fake: records every publish and answers a scripted result.
// onPublish, when set, runs inside publish (for confirmations that arrive
// before publish returns).

#include <functional>
#include <string>
#include <vector>

#include "app/file_put_iface.h"

class Fake_File_Put : public File_Put_Iface {
public:
    struct Message {
        std::string properties;
        std::string payload;
        std::string messageId;
    };

    int publish(std::string properties, std::string payload, std::string messageId) override
    {
        messages.push_back({properties, payload, messageId});
        if (onPublish) {
            onPublish(messageId);
        }
        return result;
    }

    // The payload's and the properties' bytes.
    std::size_t messageSize(const std::string& properties, const std::string& payload) override
    {
        return properties.size() + payload.size();
    }

    int result = 0;
    std::function<void(const std::string&)> onPublish;
    std::vector<Message> messages;
};
