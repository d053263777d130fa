#pragma once
// Results, states and their names as the cloud link logs them. The numbering
// is the cloud SDK's; a name lookup outside a table answers "NULL".

#include <cstdint>

// Result of a client call.
enum class Hub_Result : int {
    OK = 0,
    INVALID_ARG = 1,
    ERROR = 2,
    INVALID_SIZE = 3,
    INDEFINITE_TIME = 4,
};

// Outcome of a tracked device-to-cloud event.
enum class Hub_Confirmation : int {
    OK = 0,
    BECAUSE_DESTROY = 1,
    MESSAGE_TIMEOUT = 2,
    ERROR = 3,
};

enum class Hub_Connection_Status : int {
    AUTHENTICATED = 0,
    UNAUTHENTICATED = 1,
};

enum class Hub_Connection_Reason : int {
    EXPIRED_SAS_TOKEN = 0,
    DEVICE_DISABLED = 1,
    BAD_CREDENTIAL = 2,
    RETRY_EXPIRED = 3,
    NO_NETWORK = 4,
    COMMUNICATION_ERROR = 5,
    CONNECTION_OK = 6,
    NO_PING_RESPONSE = 7,
};

// What the message callback did with a cloud-to-device message.
enum class Hub_Message_Disposition : int {
    ACCEPTED = 0,
    REJECTED = 1,
    ABANDONED = 2,
};

// COMPLETE: the payload is the full twin; PARTIAL: a desired patch.
enum class Hub_Twin_Update_State : int {
    COMPLETE = 0,
    PARTIAL = 1,
};

enum class Hub_Retry_Policy : int {
    NONE = 0,
    IMMEDIATE = 1,
    INTERVAL = 2,
    LINEAR_BACKOFF = 3,
    EXPONENTIAL_BACKOFF = 4,
    EXPONENTIAL_BACKOFF_WITH_JITTER = 5,
    RANDOM = 6,
};

enum class Hub_Content_Type : int {
    BYTEARRAY = 0,
    STRING = 1,
    UNKNOWN = 2,
};

enum class Hub_Transport : int {
    MQTT = 0,
};

const char* hubResultName(int value);
const char* confirmationResultName(int value);
const char* connectionStatusName(int value);
const char* connectionReasonName(int value);
const char* messageDispositionName(int value);
const char* twinUpdateStateName(int value);
const char* retryPolicyName(int value);
const char* contentTypeName(int value);

// Option names accepted by Hub_Client_Iface::setOption.
constexpr const char* kOptionSasTokenLifetime = "sas_token_lifetime";      // seconds
constexpr const char* kOptionSasTokenRefreshTime = "sas_token_refresh_time"; // seconds
constexpr const char* kOptionKeepalive = "keepalive";                      // seconds, 5 to 1177
constexpr std::int64_t kMaxKeepaliveSeconds = 1177; // the hub's own limit
constexpr const char* kOptionMessageTimeout = "messageTimeout";            // milliseconds, 0 none

// Checks an option name and value: OK, or INVALID_ARG for an unknown name or a
// value out of range.
Hub_Result validateHubOption(const char* name, std::int64_t value);
