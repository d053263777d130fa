/*
 * Tests the lookups that turn status codes into the names and messages sent to the cloud, for six
 * code families and the response codes. static_asserts pin enumerator values the tables rely on,
 * and a case table checks chosen lookups. A family table drives checks that every code between
 * lowest and highest has a distinct name with the family's prefix and a message other than the
 * unknown text. Codes outside that range must answer the family's unknown text.
 * responseCodeMessage instead appends the code to its unknown text, and exactly 36 codes between
 * -1000 and 1000 are known to it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>

#include "foundation/status_codes.h"

namespace {

using Lookup = std::function<std::string(int)>;

// One check: the lookup's name for the failure output, the lookup itself, the code and the
// expected text.
struct Case {
    const char* lookup;
    Lookup function;
    int code;
    std::string text;
};

// Stringizes the argument and repeats it, filling Case's first two fields from one function name.
#define LOOKUP(f) #f, f

// lowest and highest bound the valid codes inclusively; unknown is the text answered outside them,
// and prefix must begin every valid name.
struct Family {
    const char* name;
    Lookup nameOf;
    Lookup messageOf;
    int lowest;
    int highest;
    std::string unknown;
    std::string prefix;
};

const Family kFamilies[] = {
    {"Command_Status", commandStatusName, commandStatusMessage, -1, 2, "Unknown Command Status Code",
     "COMMAND_STATUS_"},
    {"Command_Status_Detail", commandStatusDetailName, commandStatusDetailMessage, 0, 30,
     "Unknown Command Status Detail Code", "COMMAND_STATUS_DETAIL_"},
    {"Twin_Status", twinStatusName, twinStatusMessage, -2, 1, "Unknown Twin Status Code", "TWIN_STATUS_"},
    {"Twin_Status_Detail", twinStatusDetailName, twinStatusDetailMessage, 0, 15,
     "Unknown Twin Status Detail Code", "TWIN_STATUS_DETAIL_"},
    {"Fota_Status", fotaStatusName, fotaStatusMessage, -2, 3, "Unknown Fota Status Code", "FOTA_STATUS_"},
    {"Fota_Status_Detail", fotaStatusDetailName, fotaStatusDetailMessage, 0, 78,
     "Unknown Fota Status Detail Code", "FOTA_STATUS_DETAIL_"},
};

} // namespace

// A renumbered enumeration fails at compile time here rather than as a puzzling lookup mismatch.
static_assert(COMMAND_STATUS_FAILURE == -1 && COMMAND_STATUS_WAIT == 2);
static_assert(COMMAND_STATUS_DETAIL_NONE == 17 && COMMAND_STATUS_DETAIL_PARAM_COMPRESSION_FAIL_REGEX == 30);
static_assert(TWIN_STATUS_SUCCESS == -2 && TWIN_STATUS_REJECTED == 0 && TWIN_STATUS_PARTIAL == 1);
static_assert(TWIN_STATUS_DETAIL_NONE == 10 && TWIN_STATUS_DETAIL_FOTA_PARSE_FAIL == 15);
static_assert(FOTA_STATUS_REJECTED == -2 && FOTA_STATUS_SUCCESS == 0 && FOTA_STATUS_IN_PROGRESS == 3);
static_assert(FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFIED == 51 && FOTA_STATUS_DETAIL_HTTP_CODE == 78);
static_assert(NELO_RESPONSE_JOB_SUCCEEDED == 4 && NELO_RESPONSE_SHADOW_UPDATE_REJECTED == -100);

TEST(Status_Codes, LookupsAnswerNamesAndMessagesAsSentToTheCloud)
{
    // Each family's NONE detail code answers "NT" as its message, as 17 and 10 below show.
    const Case cases[] = {
        {LOOKUP(commandStatusName), -1, "COMMAND_STATUS_FAILURE"},
        {LOOKUP(commandStatusName), 2, "COMMAND_STATUS_WAIT"},
        {LOOKUP(commandStatusMessage), 0, "Command completed successfully."},
        {LOOKUP(commandStatusMessage), 2, "Command working. Please wait."},
        {LOOKUP(commandStatusDetailName), 0, "COMMAND_STATUS_DETAIL_NO_METHOD"},
        {LOOKUP(commandStatusDetailName), 30, "COMMAND_STATUS_DETAIL_PARAM_COMPRESSION_FAIL_REGEX"},
        {LOOKUP(commandStatusDetailMessage), 17, "NT"},
        {LOOKUP(commandStatusDetailMessage), 12, "Bad return value from thread"},
        {LOOKUP(commandStatusDetailMessage), 30, "Compression parameter failed regex check."},
        {LOOKUP(twinStatusName), -2, "TWIN_STATUS_SUCCESS"},
        {LOOKUP(twinStatusName), 0, "TWIN_STATUS_REJECTED"},
        {LOOKUP(twinStatusMessage), 1, "Client partially processed twin desired."},
        {LOOKUP(twinStatusDetailName), 4, "TWIN_STATUS_DETAIL_NO_VERSION"},
        {LOOKUP(twinStatusDetailMessage), 0, "Null value- no action taken."},
        {LOOKUP(twinStatusDetailMessage), 10, "NT"},
        {LOOKUP(twinStatusDetailMessage), 15, "Failed to parse fota status object."},
        {LOOKUP(fotaStatusName), -2, "FOTA_STATUS_REJECTED"},
        {LOOKUP(fotaStatusName), 3, "FOTA_STATUS_IN_PROGRESS"},
        {LOOKUP(fotaStatusMessage), 1, "Fota job accepted for processing."},
        {LOOKUP(fotaStatusDetailName), 0, "FOTA_STATUS_DETAIL_CHECK_DOC"},
        {LOOKUP(fotaStatusDetailName), 51, "FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFIED"},
        {LOOKUP(fotaStatusDetailName), 78, "FOTA_STATUS_DETAIL_HTTP_CODE"},
        {LOOKUP(fotaStatusDetailMessage), 7, "Files array missing or invalid"},
        {LOOKUP(fotaStatusDetailMessage), 42, "Verify signature got pub key ok."},
        {LOOKUP(fotaStatusDetailMessage), 55, "Uncompressing payload. Files written"},
        {LOOKUP(fotaStatusDetailMessage), 75, "Fota already locked."},
        {LOOKUP(fotaStatusDetailMessage), 78, "Received non 2XX http code."},
        {LOOKUP(responseCodeMessage), -227, "Job doc members not found"},
        {LOOKUP(responseCodeMessage), -215, "Number of written files doesn't match archive."},
        {LOOKUP(responseCodeMessage), -100, "Client rejected the shadow update."},
        {LOOKUP(responseCodeMessage), 0, "Job status not set"},
        {LOOKUP(responseCodeMessage), 4, "Job completed sucessfully"},
        {LOOKUP(responseCodeMessage), 99, "Status not in the supported list of statuses"},
    };
    for (const Case& c : cases) {
        // Failure output names the lookup and the code, for example commandStatusName(2).
        EXPECT_EQ(c.function(c.code), c.text) << c.lookup << "(" << c.code << ")";
    }
}

TEST(Status_Codes, CodesOutsideAnEnumerationAnswerItsUnknownText)
{
    for (const Family& family : kFamilies) {
        // Probes just past each end and at the int extremes; for Command_Status, -1 to 2, that is
        // -2, 3, INT_MIN and INT_MAX.
        for (int code : {family.lowest - 1, family.highest + 1, INT_MIN, INT_MAX}) {
            EXPECT_EQ(family.nameOf(code), family.unknown) << family.name << " " << code;
            EXPECT_EQ(family.messageOf(code), family.unknown) << family.name << " " << code;
        }
    }
}

TEST(Status_Codes, EveryCodeInRangeHasItsOwnPrefixedNameAndAMessage)
{
    for (const Family& family : kFamilies) {
        std::set<std::string> names;
        for (int code = family.lowest; code <= family.highest; ++code) {
            const std::string name = family.nameOf(code);
            // rfind from position 0 can only match at the start, so this is a prefix test.
            EXPECT_EQ(name.rfind(family.prefix, 0), 0u) << family.name << " " << code << " " << name;
            // insert returns false as its second member when the name is already in the set, so
            // two codes sharing a name fail here.
            EXPECT_TRUE(names.insert(name).second) << family.name << " duplicate " << name;
            const std::string message = family.messageOf(code);
            EXPECT_FALSE(message.empty()) << family.name << " " << code;
            // A message equal to the unknown text would mean a code in range fell through to the
            // unknown case.
            EXPECT_NE(message, family.unknown) << family.name << " " << code;
        }
    }
}

TEST(Status_Codes, ResponseCodesAreExactlyTheListedOnes)
{
    const std::string unknown = "Unknown Nelo_Response_Code: ";
    // -212 and -220 lie among listed codes such as -227 and -215 but are not listed themselves.
    EXPECT_EQ(responseCodeMessage(-212), unknown + "-212");
    EXPECT_EQ(responseCodeMessage(-220), unknown + "-220");
    EXPECT_EQ(responseCodeMessage(8), unknown + "8");
    // The extremes are written out in full, digits and sign alike.
    EXPECT_EQ(responseCodeMessage(INT_MIN), unknown + "-2147483648");
    EXPECT_EQ(responseCodeMessage(INT_MAX), unknown + "2147483647");

    int members = 0;
    // The count covers only this span, so it checks the listed codes that lie inside it.
    for (int code = -1000; code <= 1000; ++code) {
        if (responseCodeMessage(code).rfind(unknown, 0) != 0) {
            ++members;
        }
    }
    EXPECT_EQ(members, 36);
}
