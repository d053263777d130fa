/*
 * Turns the code lists of status_codes.h into lookup tables and answers name and message queries
 * from them. Each status or detail list becomes a Status_Table indexed by code minus the list's
 * lowest code. Response codes, which have gaps, are matched by a scan instead. Compile-time checks
 * stop the build if a list breaks the order its lookup relies on.
 */
#include "foundation/status_codes.h"

#include <cstddef>

namespace {

// Each expands one list entry into one array element, so the code, name and message arrays of a
// list line up index by index.
#define STATUS_CODE_VALUE(name, code, message) (code),
#define STATUS_CODE_NAME(name, code, message) #name,
#define STATUS_CODE_MESSAGE(name, code, message) message,

// The names and messages of one enumeration, in code order from its lowest code.
struct Status_Table {
    const char* const* names;
    const char* const* messages;
    int lowest;
    std::size_t count;
    const char* unknown;

    // Offsets the code by the lowest code. In the twin status list the lowest is -2, so code 0
    // lands at position 2, TWIN_STATUS_REJECTED. Code 2 gives position 4, past the count of 4, and
    // so the unknown text.
    std::string lookup(const char* const* texts, int code) const
    {
        // Widened before subtracting, so a code such as INT_MAX minus a negative lowest cannot
        // overflow int.
        const long long position = static_cast<long long>(code) - lowest;
        if (position < 0 || position >= static_cast<long long>(count)) {
            return unknown;
        }
        return texts[position];
    }
    std::string name(int code) const { return lookup(names, code); }
    std::string message(int code) const { return lookup(messages, code); }
};

// True only when each code equals the first plus its index, which forces lowest-first order with
// no gaps and no repeats.
template <std::size_t N>
constexpr bool consecutive(const int (&codes)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (codes[i] != codes[0] + static_cast<int>(i)) {
            return false;
        }
    }
    return true;
}

// Strictly increasing, so a repeated code fails as well as one out of order.
template <std::size_t N>
constexpr bool ascending(const int (&codes)[N])
{
    for (std::size_t i = 1; i < N; ++i) {
        if (codes[i] <= codes[i - 1]) {
            return false;
        }
    }
    return true;
}

// Builds the code, name and message arrays of one list, checks that its codes
// are consecutive, and defines the table over them.
#define DEFINE_STATUS_TABLE(table, LIST, unknownText)                                    \
    constexpr int table##Codes[] = {LIST(STATUS_CODE_VALUE)};                            \
    constexpr const char* table##Names[] = {LIST(STATUS_CODE_NAME)};                     \
    constexpr const char* table##Messages[] = {LIST(STATUS_CODE_MESSAGE)};               \
    static_assert(consecutive(table##Codes), #LIST " must be consecutive");              \
    constexpr Status_Table table = {table##Names, table##Messages, table##Codes[0],      \
                                    sizeof(table##Codes) / sizeof(table##Codes[0]), unknownText};

// Reordering any of these lists or leaving a gap in it stops compilation at the static_assert
// inside the macro.
DEFINE_STATUS_TABLE(kCommandStatus, COMMAND_STATUS_CODES, "Unknown Command Status Code")
DEFINE_STATUS_TABLE(kCommandStatusDetail, COMMAND_STATUS_DETAIL_CODES, "Unknown Command Status Detail Code")
DEFINE_STATUS_TABLE(kTwinStatus, TWIN_STATUS_CODES, "Unknown Twin Status Code")
DEFINE_STATUS_TABLE(kTwinStatusDetail, TWIN_STATUS_DETAIL_CODES, "Unknown Twin Status Detail Code")
DEFINE_STATUS_TABLE(kFotaStatus, FOTA_STATUS_CODES, "Unknown Fota Status Code")
DEFINE_STATUS_TABLE(kFotaStatusDetail, FOTA_STATUS_DETAIL_CODES, "Unknown Fota Status Detail Code")

// Response codes are not consecutive: a sorted list searched by code.
constexpr int kResponseCodes[] = {NELO_RESPONSE_CODES(STATUS_CODE_VALUE)};
constexpr const char* kResponseMessages[] = {NELO_RESPONSE_CODES(STATUS_CODE_MESSAGE)};
static_assert(ascending(kResponseCodes), "response codes must be listed in ascending order");

#undef DEFINE_STATUS_TABLE
#undef STATUS_CODE_VALUE
#undef STATUS_CODE_NAME
#undef STATUS_CODE_MESSAGE

} // namespace

// Each wrapper picks the one table of its enumeration; the code is never checked against any other
// list.
std::string commandStatusName(int code) { return kCommandStatus.name(code); }
std::string commandStatusMessage(int code) { return kCommandStatus.message(code); }
std::string commandStatusDetailName(int code) { return kCommandStatusDetail.name(code); }
std::string commandStatusDetailMessage(int code) { return kCommandStatusDetail.message(code); }
std::string twinStatusName(int code) { return kTwinStatus.name(code); }
std::string twinStatusMessage(int code) { return kTwinStatus.message(code); }
std::string twinStatusDetailName(int code) { return kTwinStatusDetail.name(code); }
std::string twinStatusDetailMessage(int code) { return kTwinStatusDetail.message(code); }
std::string fotaStatusName(int code) { return kFotaStatus.name(code); }
std::string fotaStatusMessage(int code) { return kFotaStatus.message(code); }
std::string fotaStatusDetailName(int code) { return kFotaStatusDetail.name(code); }
std::string fotaStatusDetailMessage(int code) { return kFotaStatusDetail.message(code); }

std::string responseCodeMessage(int code)
{
    // Scans every entry in order. A code with no entry, such as -220 between -221 and -219, falls
    // through to the unknown text.
    for (std::size_t i = 0; i < sizeof(kResponseCodes) / sizeof(kResponseCodes[0]); ++i) {
        if (kResponseCodes[i] == code) {
            return kResponseMessages[i];
        }
    }
    // Appends the number itself, unlike the status tables, whose unknown texts carry no code.
    return "Unknown Nelo_Response_Code: " + std::to_string(code);
}
