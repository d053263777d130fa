/*
 * Maps the numeric values of the hub enums to their SDK names for logging, and checks option
 * values before a client takes them. Each name function hands its table to lookup, which answers
 * "NULL" for any value outside that table, so a cast from an unknown integer never reads past the
 * array. validateHubOption compares the name's content against the four option constants and
 * applies one range per option.
 */
#include "hub/hub_types.h"

#include <cstring>

namespace {

// N is deduced from the array reference, so the bound always follows the table's own length: for
// kStatusNames N is 2, so 1 gives the second name while 2 and -1 both give "NULL".
template <std::size_t N>
const char* lookup(const char* const (&names)[N], int value)
{
    if (value < 0 || static_cast<std::size_t>(value) >= N) {
        return "NULL";
    }
    return names[value];
}

// Index i must be the name of enum value i in hub_types.h; reordering or inserting an entry here
// mislabels every later value in the logs.
const char* const kResultNames[] = {
    "IOTHUB_CLIENT_OK", "IOTHUB_CLIENT_INVALID_ARG", "IOTHUB_CLIENT_ERROR",
    "IOTHUB_CLIENT_INVALID_SIZE", "IOTHUB_CLIENT_INDEFINITE_TIME",
};
const char* const kConfirmationNames[] = {
    "IOTHUB_CLIENT_CONFIRMATION_OK", "IOTHUB_CLIENT_CONFIRMATION_BECAUSE_DESTROY",
    "IOTHUB_CLIENT_CONFIRMATION_MESSAGE_TIMEOUT", "IOTHUB_CLIENT_CONFIRMATION_ERROR",
};
const char* const kStatusNames[] = {
    "IOTHUB_CLIENT_CONNECTION_AUTHENTICATED", "IOTHUB_CLIENT_CONNECTION_UNAUTHENTICATED",
};
// CONNECTION_OK sits at index 6 to match Hub_Connection_Reason::CONNECTION_OK = 6, not first.
const char* const kReasonNames[] = {
    "IOTHUB_CLIENT_CONNECTION_EXPIRED_SAS_TOKEN", "IOTHUB_CLIENT_CONNECTION_DEVICE_DISABLED",
    "IOTHUB_CLIENT_CONNECTION_BAD_CREDENTIAL",    "IOTHUB_CLIENT_CONNECTION_RETRY_EXPIRED",
    "IOTHUB_CLIENT_CONNECTION_NO_NETWORK",        "IOTHUB_CLIENT_CONNECTION_COMMUNICATION_ERROR",
    "IOTHUB_CLIENT_CONNECTION_OK",                "IOTHUB_CLIENT_CONNECTION_NO_PING_RESPONSE",
};
const char* const kDispositionNames[] = {
    "IOTHUBMESSAGE_ACCEPTED", "IOTHUBMESSAGE_REJECTED", "IOTHUBMESSAGE_ABANDONED",
};
const char* const kTwinStateNames[] = {
    "DEVICE_TWIN_UPDATE_COMPLETE", "DEVICE_TWIN_UPDATE_PARTIAL",
};
const char* const kRetryPolicyNames[] = {
    "IOTHUB_CLIENT_RETRY_NONE",
    "IOTHUB_CLIENT_RETRY_IMMEDIATE",
    "IOTHUB_CLIENT_RETRY_INTERVAL",
    "IOTHUB_CLIENT_RETRY_LINEAR_BACKOFF",
    "IOTHUB_CLIENT_RETRY_EXPONENTIAL_BACKOFF",
    "IOTHUB_CLIENT_RETRY_EXPONENTIAL_BACKOFF_WITH_JITTER",
    "IOTHUB_CLIENT_RETRY_RANDOM",
};
const char* const kContentTypeNames[] = {
    "IOTHUBMESSAGE_BYTEARRAY", "IOTHUBMESSAGE_STRING", "IOTHUBMESSAGE_UNKNOWN",
};

} // namespace

const char* hubResultName(int value) { return lookup(kResultNames, value); }
const char* confirmationResultName(int value) { return lookup(kConfirmationNames, value); }
const char* connectionStatusName(int value) { return lookup(kStatusNames, value); }
const char* connectionReasonName(int value) { return lookup(kReasonNames, value); }
const char* messageDispositionName(int value) { return lookup(kDispositionNames, value); }
const char* twinUpdateStateName(int value) { return lookup(kTwinStateNames, value); }
const char* retryPolicyName(int value) { return lookup(kRetryPolicyNames, value); }
const char* contentTypeName(int value) { return lookup(kContentTypeNames, value); }

Hub_Result validateHubOption(const char* name, std::int64_t value)
{
    // A null name is refused before any strcmp, which needs a real string.
    if (name == nullptr) {
        return Hub_Result::INVALID_ARG;
    }
    // strcmp compares contents, so a name built at run time matches, not only the constant's own
    // pointer.
    if (std::strcmp(name, kOptionSasTokenLifetime) == 0 ||
        std::strcmp(name, kOptionSasTokenRefreshTime) == 0) {
        // Zero and negative lifetimes or refresh times are refused.
        return value > 0 ? Hub_Result::OK : Hub_Result::INVALID_ARG;
    }
    // With this range a keepalive of 4 or 1178 is refused, while 5 and 1177 pass.
    if (std::strcmp(name, kOptionKeepalive) == 0) {
        // The broker library needs 5 s at least; the hub closes links that ask for more than 1177 s.
        return value >= 5 && value <= kMaxKeepaliveSeconds ? Hub_Result::OK : Hub_Result::INVALID_ARG;
    }
    if (std::strcmp(name, kOptionMessageTimeout) == 0) {
        // Zero is accepted here.
        return value >= 0 ? Hub_Result::OK : Hub_Result::INVALID_ARG;
    }
    // Any other name is refused whatever its value.
    return Hub_Result::INVALID_ARG;
}
