/*
 * Keeps application and system properties in two vectors with unique names. Setting a name again
 * replaces its value in place, so the name keeps the position of its first setting. A leading "$"
 * decides which vector a name may enter. The body accessors check the content type fixed at
 * construction.
 */
#include "hub/hub_message.h"

namespace {

// A linear search: cost grows with the number of properties, and first-set order needs no separate
// index.
void setOrReplace(Hub_Properties& properties, const std::string& name, const std::string& value)
{
    for (auto& property : properties) {
        if (property.first == name) {
            property.second = value;
            return;
        }
    }
    properties.emplace_back(name, value);
}

} // namespace

Hub_Message::Hub_Message(Hub_Content_Type type, std::string body)
    : contentType_(type), body_(std::move(body))
{
}

Hub_Message Hub_Message::createFromString(const std::string& text)
{
    return Hub_Message(Hub_Content_Type::STRING, text);
}

Hub_Message Hub_Message::createFromByteArray(const std::string& bytes)
{
    return Hub_Message(Hub_Content_Type::BYTEARRAY, bytes);
}

Hub_Result Hub_Message::setProperty(const std::string& name, const std::string& value)
{
    if (name.empty() || name[0] == '$') {
        return Hub_Result::INVALID_ARG;
    }
    setOrReplace(properties_, name, value);
    return Hub_Result::OK;
}

Hub_Result Hub_Message::setSystemProperty(const std::string& name, const std::string& value)
{
    // Two characters at least, so "$" alone is refused.
    if (name.size() < 2 || name[0] != '$') {
        return Hub_Result::INVALID_ARG;
    }
    setOrReplace(systemProperties_, name, value);
    return Hub_Result::OK;
}

std::string Hub_Message::property(const std::string& name) const
{
    for (const auto& property : properties_) {
        if (property.first == name) {
            return property.second;
        }
    }
    // An empty result does not tell an unset property from one set to ""; hasProperty() does.
    return "";
}

bool Hub_Message::hasProperty(const std::string& name) const
{
    for (const auto& property : properties_) {
        if (property.first == name) {
            return true;
        }
    }
    return false;
}

Hub_Result Hub_Message::getByteArray(std::string& bytes) const
{
    if (contentType_ != Hub_Content_Type::BYTEARRAY) {
        return Hub_Result::ERROR;
    }
    bytes = body_;
    return Hub_Result::OK;
}

Hub_Result Hub_Message::getString(std::string& text) const
{
    if (contentType_ != Hub_Content_Type::STRING) {
        return Hub_Result::ERROR;
    }
    text = body_;
    return Hub_Result::OK;
}

std::size_t Hub_Message::size() const
{
    std::size_t total = body_.size();
    // Counts the names and values of both lists but no separators. Example: a 10-byte body with
    // property "a"="bc" gives 13.
    for (const Hub_Properties* list : {&properties_, &systemProperties_}) {
        for (const auto& property : *list) {
            total += property.first.size() + property.second.size();
        }
    }
    return total;
}
