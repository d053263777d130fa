/*
 * Tests the report part generators one by one with fake devices, settings and a fixed clock: each
 * generate(status) returns a JSON fragment and sets status, 0 on success. On failure the modem and
 * data parts return an empty string with -1, the machine meter still returns a member holding -1,
 * and the location part's status tells which scans contributed. Log messages are checked through
 * Log_Capture.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "app/get_archived_count.h"
#include "app/get_data_resource.h"
#include "app/get_machinemeter.h"
#include "app/get_modem_ident.h"
#include "app/get_network_type.h"
#include "app/location_update_interactor.h"
#include "app/report_identity.h"
#include "app/signal_strength_update.h"
#include "tests/app/fake_device.h"
#include "tests/support/fake_settings.h"
#include "tests/support/log_capture.h"

namespace {

// Returns a constant timestamp so the identity text can be compared whole.
class Fixed_Time : public Current_Time_Iface {
public:
    std::string getTimestamp() override { return "2024-03-05T14:07:09Z"; }
};

} // namespace

TEST(ReportIdentity, NamesTheMachineAndTheTime)
{
    Device_Identity identity("neloApp");
    identity.setSerial("SN-1");
    identity.setBoardId("B0ARD");
    Fixed_Time time;
    Get_Current_Time clock(&time);
    Report_Identity generator(identity, &clock);
    int status = -5;
    // Members come out in sorted key order; serial and board come from the identity, the time from
    // the clock.
    EXPECT_EQ(generator.generate(status),
              R"({"BoardId#":"B0ARD","CreatedDateTime":"2024-03-05T14:07:09Z","Serial#":"SN-1"})");
    EXPECT_EQ(status, 0);
}

TEST(LocationUpdateInteractor, EitherScanIsEnough)
{
    const std::string cellText = R"({"BaseStations":[{"cellId":1}],"shared":"cell"})";
    const std::string wifiText = R"({"WifiAccessPoints":[{"mac":"aa"}],"shared":"wifi"})";
    struct Case {
        int cellResult;
        std::string cellFragment;
        int wifiResult;
        std::string wifiFragment;
        int status;
        std::string text;
        std::string stored;
    };
    // Status 0 means both scans were used, 1 only the cell scan, 2 only Wi-Fi and -1 neither; any
    // nonzero scan result, 1 included, counts as failed. Per the last rows, a cell fragment "[1]"
    // fails like "garbage", and a Wi-Fi fragment with an out-of-range number leaves only the cell
    // part, status 1.
    const Case cases[] = {
        // both: the Wi-Fi scan's value wins for a member both have
        {0, cellText, 0, wifiText, 0,
         R"({"BaseStations":[{"cellId":1}],"WifiAccessPoints":[{"mac":"aa"}],"shared":"wifi"})", ""},
        {0, cellText, -2, "", 1, cellText, ""},
        {-1, "", 0, wifiText, 2, wifiText, ""},
        {-1, "", 1, "", -1, "", "null"},
        // a scan that claims success without a JSON object counts as failed
        {0, "garbage", 0, wifiText, 2, wifiText, ""},
        {0, "[1]", 0, "", -1, "", "null"},
        {0, cellText, 0, R"({"WifiAccessPoints":[{"rssi":-1e999}]})", 1, cellText, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cellFragment + " / " + c.wifiFragment);
        Log_Capture capture;
        Fake_Location cell;
        Fake_Location wifi;
        cell.result = c.cellResult;
        cell.fragment = c.cellFragment;
        wifi.result = c.wifiResult;
        wifi.fragment = c.wifiFragment;
        Location_Update_Interactor generator(&cell, &wifi);
        int status = 99;
        EXPECT_EQ(generator.generate(status), c.text);
        EXPECT_EQ(status, c.status);
        // An empty stored field means the logged text equals the returned one; only the row where
        // both fail logs "null" while returning an empty string.
        const std::string stored = c.stored.empty() ? c.text : c.stored;
        EXPECT_TRUE(capture.has(LOG_DEBUG, "Merged location report <" + stored + ">"));
        if (c.cellResult != 0) {
            EXPECT_TRUE(capture.has(LOG_ERR, "Cell scan did not return successfully <" +
                                                 std::to_string(c.cellResult) + ">"));
        }
        if (c.wifiResult != 0) {
            EXPECT_TRUE(capture.has(LOG_ERR, "Wifi scan did not return successfully <" +
                                                 std::to_string(c.wifiResult) + ">"));
        }
    }
}

TEST(LocationUpdateInteractor, WifiScanDoesNotSeeTheCellFragment)
{
    // The scratch document is cleared between the scans: a Wi-Fi scan that
    // succeeds without storing anything contributes nothing.
    Log_Capture capture;
    Fake_Location cell;
    cell.fragment = R"({"BaseStations":[]})";
    // A local scanner that reports success but writes nothing into the document.
    class Silent : public Location_Iface {
        int scan(Report_Document&) override { return 0; }
    } wifi;
    Location_Update_Interactor generator(&cell, &wifi);
    int status = 0;
    // Only the cell members are returned and status is 1, so the Wi-Fi scan's success alone does
    // not count it as used.
    EXPECT_EQ(generator.generate(status), R"({"BaseStations":[]})");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Wifi scan <>"));
}

TEST(ModemFacts, IdentityAndSignalStrengthAreReportedOrDropped)
{
    Log_Capture capture;
    Fake_Modem_Ident ident;
    Fake_Signal_Strength strength;
    Get_Modem_Ident identGenerator(&ident);
    Signal_Strength_Update strengthGenerator(&strength);

    ident.fragment = R"({"Connection":{"ICCID":"8901","IMEI":"3520"}})";
    strength.fragment = R"({"Connection":{"SignalStrengthDbm":{"Current":-71}}})";
    int status = 5;
    // On success the fragment is returned unchanged and status goes from 5 to 0.
    EXPECT_EQ(identGenerator.generate(status), ident.fragment);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(strengthGenerator.generate(status), strength.fragment);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Get ident <" + ident.fragment + ">"));
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Modem Ident report <" + ident.fragment + ">"));
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Signal strength scan <" + strength.fragment + ">"));
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Strength report <" + strength.fragment + ">"));

    capture.clear();
    ident.result = -1;
    strength.result = -1;
    // A failed read returns an empty string with -1 while the report log shows "null".
    EXPECT_EQ(identGenerator.generate(status), "");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(strengthGenerator.generate(status), "");
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "Modem ident did not return successfully <-1>"));
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Modem Ident report <null>"));
    EXPECT_TRUE(capture.has(LOG_ERR, "Signal strength scan did not return successfully <-1>"));
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Strength report <null>"));

    // A fragment that is not JSON is a failure, not an exception.
    ident.result = 0;
    ident.fragment = "{\"Connection\":";
    EXPECT_EQ(identGenerator.generate(status), "");
    EXPECT_EQ(status, -1);
    // refresh also returns -1 for the unparsable fragment.
    EXPECT_EQ(identGenerator.refresh(), -1);
}

TEST(GetDataResource, DeliversTheReadTextOrNothing)
{
    Log_Capture capture;
    Fake_Settings_Reader reader;
    reader.setPointer("/data");
    reader.answer("/data", 0, R"({"RecordedEvents":[]})");
    Get_Data_Resource generator(&reader);
    int status = 5;
    EXPECT_EQ(generator.generate(status), R"({"RecordedEvents":[]})");
    EXPECT_EQ(status, 0);

    reader.answer("/data", 7, "Connection refused");
    EXPECT_EQ(generator.generate(status), "");
    EXPECT_EQ(status, -1);
    // A nonzero read result yields an empty part, and the only trace is the fixed message, without
    // the read text.
    EXPECT_EQ(capture.traces(), std::vector<std::string>{"Failed to read settings!\n"});
}

TEST(GetMachineMeter, ReportsTheMeterOrMinusOne)
{
    struct Case {
        int readResult;
        std::string text;
        int value;
        int status;
        std::string message;
    };
    // A leading number is taken: " 17 hours" gives 17. -2147483648, int's minimum, is accepted,
    // while 2147483648, one past its maximum, is refused as out of range. Any failure, a failed
    // read included, still yields {"MachineMeter":-1} with status -1.
    const Case cases[] = {
        {0, "42", 42, 0, ""},
        {0, " 17 hours", 17, 0, ""},
        {0, "-2147483648", -2147483648, 0, ""},
        {0, "abc", -1, -1, "Error getting MachineMeter <abc>. Invalid argument: <stol>"},
        {0, "2147483648", -1, -1, "Error getting MachineMeter <2147483648>. Out of Range error: <stol>"},
        {0, "99999999999999999999", -1, -1,
         "Error getting MachineMeter <99999999999999999999>. Out of Range error: <stol>"},
        {-1, "Connection refused", -1, -1,
         "Failed to get MachineMeter parameter <Connection refused> reporting \"-1.\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Log_Capture capture;
        Fake_Settings_Reader reader;
        reader.answer("/data/General/MachineMeter", c.readResult, c.text);
        Get_MachineMeter generator(&reader);
        int status = 5;
        EXPECT_EQ(generator.generate(status), "{\"MachineMeter\":" + std::to_string(c.value) + "}");
        EXPECT_EQ(status, c.status);
        // After generate the reader's pointer is left at the meter's path.
        EXPECT_EQ(reader.pointer_, "/data/General/MachineMeter");
        if (c.message.empty()) {
            EXPECT_TRUE(capture.entries().empty());
        } else {
            EXPECT_TRUE(capture.has(LOG_ERR, c.message));
        }
    }
}

TEST(SmallParts, ArchivedCountAndNetworkTypeBeforeTheFirstDecision)
{
    Archive_Counter counter;
    Get_Archived_Count archived(&counter);
    int status = 5;
    // A fresh Archive_Counter reports zero stored files.
    EXPECT_EQ(archived.generate(status), R"({"FilesStoredOnDevice":0})");
    EXPECT_EQ(status, 0);

    Get_Network_Interactor network(nullptr, nullptr, nullptr, nullptr, nullptr);
    Get_Network_Type type(&network);
    status = 5;
    // With five null collaborators and no decision made yet, the type is an empty string and
    // status is still 0.
    EXPECT_EQ(type.generate(status), R"({"Connection":{"Type":""}})");
    EXPECT_EQ(status, 0);
}
