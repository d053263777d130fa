/*
 * Holds one value of any type for observers and reads it back as a string or JSON document,
 * recording a text that describes any type mismatch.
 */
#include "foundation/observer.h"

#include <typeinfo>

void Observer_Argument::set(const std::any& value)
{
    value_ = value;
}

const std::any& Observer_Argument::getValue() const
{
    return value_;
}

std::string Observer_Argument::getString(bool& failed)
{
    failed = false;
    error_.clear();
    try {
        return std::any_cast<std::string>(value_);
    } catch (const std::bad_any_cast& error) {
        setError("getString", error.what());
        failed = true;
        return std::string();
    }
}

nlohmann::json Observer_Argument::getJson(bool& failed)
{
    failed = false;
    error_.clear();
    try {
        return std::any_cast<nlohmann::json>(value_);
    } catch (const std::bad_any_cast& error) {
        setError("getJson", error.what());
        failed = true;
        // The fallback is an array holding one null, not null itself.
        return nlohmann::json::array({nullptr});
    }
}

std::string Observer_Argument::getError() const
{
    return error_;
}

void Observer_Argument::setError(const std::string& operation, const std::string& what)
{
    std::string typeName = value_.type().name();
    // A leading '*' in the type name is dropped.
    if (!typeName.empty() && typeName.front() == '*') {
        typeName.erase(0, 1);
    }
    // Comma-joined fields: operation, exception text, 1 or 0 for a held value, type name.
    error_ = operation + "," + what + "," + (value_.has_value() ? "1" : "0") + "," + typeName;
}
