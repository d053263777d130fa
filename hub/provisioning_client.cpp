/*
 * Maps the integer values of the provisioning result and registration status enums to the names
 * used in log lines. Each table is indexed by an enumerator's value, so its entries must stay in
 * the enum's order with no gaps. A value outside a table yields "NULL" instead of a read past its
 * end.
 */
#include "hub/provisioning_client.h"

#include <iterator>

namespace {

const char* const kResultNames[] = {
    "PROV_DEVICE_RESULT_OK",
    "PROV_DEVICE_RESULT_INVALID_ARG",
    "PROV_DEVICE_RESULT_SUCCESS",
    "PROV_DEVICE_RESULT_MEMORY",
    "PROV_DEVICE_RESULT_PARSING",
    "PROV_DEVICE_RESULT_TRANSPORT",
    "PROV_DEVICE_RESULT_INVALID_STATE",
    "PROV_DEVICE_RESULT_DEV_AUTH_ERROR",
    "PROV_DEVICE_RESULT_TIMEOUT",
    "PROV_DEVICE_RESULT_KEY_ERROR",
    "PROV_DEVICE_RESULT_ERROR",
    "PROV_DEVICE_RESULT_HUB_NOT_SPECIFIED",
    "PROV_DEVICE_RESULT_UNAUTHORIZED",
    "PROV_DEVICE_RESULT_DISABLED",
};

const char* const kStatusNames[] = {
    "PROV_DEVICE_REG_STATUS_CONNECTED", "PROV_DEVICE_REG_STATUS_REGISTERING",
    "PROV_DEVICE_REG_STATUS_ASSIGNING", "PROV_DEVICE_REG_STATUS_ASSIGNED",
    "PROV_DEVICE_REG_STATUS_ERROR",     "PROV_DEVICE_REG_HUB_NOT_SPECIFIED",
};

} // namespace

const char* provResultName(int value)
{
    // std::size counts the table at compile time: the 14 result names cover 0 to 13, so 13 gives
    // the last name and 14 gives "NULL".
    if (value < 0 || value >= static_cast<int>(std::size(kResultNames))) {
        return "NULL";
    }
    return kResultNames[value];
}

const char* provRegStatusName(int value)
{
    if (value < 0 || value >= static_cast<int>(std::size(kStatusNames))) {
        return "NULL";
    }
    return kStatusNames[value];
}
