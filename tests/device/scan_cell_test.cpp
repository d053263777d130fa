/*
 * Checks that Scan_Cell sends AT+QENG="servingcell", splits the reply on commas and writes a
 * location fragment with the serving cell into a Report_Document. Cell id and area code are read
 * as hexadecimal: 1A2B3C4 becomes 27440068 and ABCD becomes 43981. CAT-M and CAT-NB rows both
 * report "lte", and GSM rows put the area code before the cell id. Fields that are not numbers
 * read as 0, and a cell id too large for an int is capped at 2147483647. When a scan fails it
 * returns -1 and leaves the document as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <syslog.h>

#include "device/scan_cell.h"
#include "foundation/report_document.h"
#include "tests/device/modem_fixture.h"

namespace {

// The command includes the quotes around servingcell and ends in a carriage return, exactly as the
// modem receives it.
const std::string kCommand = "AT+QENG=\"servingcell\"\r";

std::string qeng(const std::string& fields)
{
    return "\r\n+QENG: \"servingcell\"," + fields + "\r\n\r\nOK\r\n";
}

// In the failure cases, fragment holds the expected error message instead of JSON.
struct Cell_Case {
    const char* name;
    std::string reply;
    std::string fragment;
};

class ScanCellTest : public Modem_Fixture {
protected:
    Scan_Cell scanner{&driver};
};

} // namespace

TEST_F(ScanCellTest, ReadsTheServingCellOfEachRadioType)
{
    // The signal field's position differs by row: it is the 13th value after the mode on CAT-M,
    // and it comes last on CAT-NB.
    const std::vector<Cell_Case> cases = {
        {"CAT-M", qeng("\"NOCONN\",\"CAT-M\",\"FDD\",310,410,1A2B3C4,123,5110,13,5,5,ABCD,-96,-12,-64,10,-"),
         R"({"BaseStations":{"InRange":[{"CellId":27440068,"LocationAreaCode":43981,"SignalStrengthDbm":-96}],)"
         R"("MobileCountryCode":310,"MobileNetworkCode":410,"RadioType":"lte"}})"},
        {"CAT-NB, the signal field last", qeng("\"CONNECT\",\"CAT-NB\",\"FDD\",262,1,2F,7,6300,20,0,0,1B,-110"),
         R"({"BaseStations":{"InRange":[{"CellId":47,"LocationAreaCode":27,"SignalStrengthDbm":-110}],)"
         R"("MobileCountryCode":262,"MobileNetworkCode":1,"RadioType":"lte"}})"},
        {"GSM: area code before cell id", qeng("\"NOCONN\",\"GSM\",310,410,ABCD,1A2B,50,128,0,-70,0,0"),
         R"({"BaseStations":{"InRange":[{"CellId":6699,"LocationAreaCode":43981,"SignalStrengthDbm":-70}],)"
         R"("MobileCountryCode":310,"MobileNetworkCode":410,"RadioType":"gsm"}})"},
        {"fields that are not numbers", qeng("\"NOCONN\",\"GSM\",-,x,,zz,50,128,0,,0"),
         R"({"BaseStations":{"InRange":[{"CellId":0,"LocationAreaCode":0,"SignalStrengthDbm":0}],)"
         R"("MobileCountryCode":0,"MobileNetworkCode":0,"RadioType":"gsm"}})"},
        {"cell id beyond 32 bits", qeng("\"NOCONN\",\"GSM\",310,410,1,FFFFFFFFFF,50,128,0,-70,0"),
         R"({"BaseStations":{"InRange":[{"CellId":2147483647,"LocationAreaCode":1,"SignalStrengthDbm":-70}],)"
         R"("MobileCountryCode":310,"MobileNetworkCode":410,"RadioType":"gsm"}})"},
    };
    for (const Cell_Case& c : cases) {
        SCOPED_TRACE(c.name);
        modem.answer(kCommand, c.reply);
        log.clear();
        // A fresh document each round, so each fragment is checked alone.
        Report_Document location;
        ASSERT_EQ(scanner.scan(location), 0);
        EXPECT_EQ(location.getData(), c.fragment);
        EXPECT_TRUE(log.has(LOG_INFO, "Cell scan found +QENG."));
    }
    // The log was cleared in the last round, so only the final case's debug line can match here.
    EXPECT_TRUE(log.has(LOG_DEBUG, "Cell scan gsm built <" + cases.back().fragment + ">"));
    EXPECT_EQ(modem.received().front(), kCommand);
}

TEST_F(ScanCellTest, LogsTheTokensItFound)
{
    modem.answer(kCommand, "\r\n+QENG: \"servingcell\",\"NOCONN\",\"GSM\"\r\n");
    Report_Document location;
    scanner.scan(location);
    // The first token keeps the reply's leading "\r\n+QENG: " text, and the last keeps the
    // trailing CR LF, because the split happens on commas only.
    EXPECT_TRUE(log.has(LOG_DEBUG, "Cell scan found tokens <0) \r\n+QENG: \"servingcell\"\n1) \"NOCONN\"\n"
                                   "2) \"GSM\"\r\n\n>"));
}

TEST_F(ScanCellTest, OddRepliesFailAndLeaveTheDocumentAlone)
{
    const std::vector<Cell_Case> cases = {
        {"still searching", "\r\n+QENG: \"servingcell\",\"SEARCH\"\r\n\r\nOK\r\n", "Cell scan found SEARCH. Retry later."},
        {"error", "\r\nERROR\r\n", "Cell scan too few tokens."},
        {"LTE row short of the signal field", qeng("\"NOCONN\",\"CAT-M\",\"FDD\",310,410,1A2B3C4,123,5110,13,5,5,ABCD"),
         "Cell scan too few tokens."},
        {"GSM row short of the signal field", qeng("\"NOCONN\",\"GSM\",310,410,ABCD,1A2B,50,128,0"),
         "Cell scan too few tokens."},
        {"the signal command's name for LTE-M", qeng("\"NOCONN\",\"CAT-M1\",\"FDD\",310,410,1A2B3C4,123,5110,13,5,5,ABCD,-96"),
         "Cell scan unknown network type <\"CAT-M1\">. Aborting"},
    };
    for (const Cell_Case& c : cases) {
        SCOPED_TRACE(c.name);
        modem.answer(kCommand, c.reply);
        log.clear();
        Report_Document location;
        // A marker value, so any partial write on failure would show.
        location.setData("previous");
        EXPECT_EQ(scanner.scan(location), -1);
        EXPECT_EQ(location.getData(), "previous");
        EXPECT_TRUE(log.has(LOG_ERR, c.fragment));
    }
}

TEST_F(ScanCellTest, SilentModemFailsTheScan)
{
    Report_Document location;
    EXPECT_EQ(scanner.scan(location), -1);
    EXPECT_TRUE(location.noData());
    // No reply at all is reported as a write failure, and the document stays empty.
    EXPECT_TRUE(log.has(LOG_ERR, "Write to cell device failed."));
}
