#pragma once
// One device-to-cloud or cloud-to-device message: a body of bytes, its content
// type and its properties. Application properties keep the order in which they
// were first set; names that start with "$" belong to the protocol and are kept
// apart as system properties.

#include <string>
#include <utility>
#include <vector>

#include "hub/hub_types.h"

using Hub_Properties = std::vector<std::pair<std::string, std::string>>;

class Hub_Message {
public:
    Hub_Message() = default;

    static Hub_Message createFromString(const std::string& text);
    static Hub_Message createFromByteArray(const std::string& bytes);

    // Sets or replaces an application property. INVALID_ARG for an empty name
    // or one that starts with "$".
    Hub_Result setProperty(const std::string& name, const std::string& value);
    // Sets or replaces a system property; its name must start with "$".
    Hub_Result setSystemProperty(const std::string& name, const std::string& value);

    // The value of an application property, or "" when it is not set.
    std::string property(const std::string& name) const;
    bool hasProperty(const std::string& name) const;
    const Hub_Properties& properties() const { return properties_; }
    const Hub_Properties& systemProperties() const { return systemProperties_; }

    Hub_Content_Type contentType() const { return contentType_; }
    // The body of a BYTEARRAY message; ERROR for any other content type.
    Hub_Result getByteArray(std::string& bytes) const;
    // The body of a STRING message; ERROR for any other content type.
    Hub_Result getString(std::string& text) const;
    // The body whatever the content type.
    const std::string& body() const { return body_; }
    // Bytes of the body and of every property's name and value.
    std::size_t size() const;

private:
    Hub_Message(Hub_Content_Type type, std::string body);

    Hub_Content_Type contentType_ = Hub_Content_Type::UNKNOWN;
    std::string body_;
    Hub_Properties properties_;
    Hub_Properties systemProperties_;
};
