/*
 * Tests Modem_Id and Emergency_Powd_Cell through the real AT driver and the pty modem.
 * getModemIdent sends AT+GSN and then AT+QCCID, posting each value to the web service's parameter
 * update path as soon as it is read. Only when both succeed does it write the Connection JSON into
 * the document. Reply failures are logged and leave the document unchanged, while failed posts are
 * logged without failing the read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <syslog.h>

#include "device/emergency_powd_cell.h"
#include "device/modem_id.h"
#include "foundation/report_document.h"
#include "tests/device/modem_fixture.h"
#include "tests/support/fake_web_service.h"

namespace {

const std::string kImeiReply = "\r\n867698041234567\r\n\r\nOK\r\n";
const std::string kIccidReply = "\r\n+QCCID: 89014103211118510720\r\n\r\nOK\r\n";

class ModemIdTest : public Modem_Fixture {
protected:
    Fake_Web_Service web;
    Modem_Id modemId{&driver, Web_Service_Address{web.host(), web.port()}};
};

} // namespace

TEST_F(ModemIdTest, ReadsImeiAndIccidAndWritesThemToParameters)
{
    modem.answer("AT+GSN\r", kImeiReply);
    modem.answer("AT+QCCID\r", kIccidReply);

    Report_Document ident;
    ASSERT_EQ(modemId.getModemIdent(ident), 0);
    EXPECT_EQ(ident.getData(), R"({"Connection":{"ICCID":"89014103211118510720","IMEI":"867698041234567"}})");
    EXPECT_EQ(modem.received(), (std::vector<std::string>{"AT+GSN\r", "AT+QCCID\r"}));

    const auto posts = web.posts();
    ASSERT_EQ(posts.size(), 2u);
    // The order of posts shows the IMEI update is sent before the ICCID update.
    EXPECT_EQ(posts[0].path, "/parameters/Telemetry/IMEI/update");
    EXPECT_EQ(posts[0].body, R"({"value":"867698041234567"})");
    EXPECT_EQ(posts[1].path, "/parameters/Telemetry/ICCID/update");
    EXPECT_EQ(posts[1].body, R"({"value":"89014103211118510720"})");
}

TEST_F(ModemIdTest, ImeiReplyOfThirteenCharactersIsShortAndOfFourteenIsRead)
{
    // "\r\n12345678901" is 13 characters counting CR LF and is rejected as short. The next reply
    // has 14, and the IMEI becomes the 12 digits after CR LF.
    modem.answer("AT+GSN\r", "\r\n12345678901");
    modem.answer("AT+QCCID\r", kIccidReply);
    Report_Document ident;
    EXPECT_EQ(modemId.getModemIdent(ident), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "Write +GSN short response. <\r\n12345678901>."));

    modem.answer("AT+GSN\r", "\r\n123456789012");
    EXPECT_EQ(modemId.getModemIdent(ident), 0);
    EXPECT_EQ(ident.getData(), R"({"Connection":{"ICCID":"89014103211118510720","IMEI":"123456789012"}})");
}

TEST_F(ModemIdTest, BadRepliesFailAndLeaveTheDocumentAlone)
{
    const struct {
        const char* name;
        std::string imeiReply;
        std::string iccidReply;
        std::string message;
        // Expected number of posts. ICCID failures happen after the IMEI has been posted, so they
        // expect 1.
        size_t writes;
    } cases[] = {
        {"error report instead of an IMEI", "\r\n+CME ERROR: 10\r\n", kIccidReply,
         "Write +GSN bad response. <\r\n+CME ERROR: 10\r\n>.", 0},
        {"ICCID command unknown", kImeiReply, "\r\nERROR\r\n", "+QCCID response not found. <\r\nERROR\r\n>.", 1},
        {"empty ICCID", kImeiReply, "\r\n+QCCID: \r\n\r\nOK\r\n", "+QCCID bad response. <\r\n+QCCID: \r\n\r\nOK\r\n>.", 1},
        {"ICCID cut short at the marker", kImeiReply, "\r\n+QCCID: ", "+QCCID bad response. <\r\n+QCCID: >.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service for each case, so the post count covers that case alone.
        Fake_Web_Service service;
        Modem_Id id(&driver, Web_Service_Address{service.host(), service.port()});
        modem.answer("AT+GSN\r", c.imeiReply);
        modem.answer("AT+QCCID\r", c.iccidReply);
        log.clear();

        Report_Document ident;
        ident.setData("previous");
        EXPECT_EQ(id.getModemIdent(ident), -1);
        EXPECT_EQ(ident.getData(), "previous");
        EXPECT_TRUE(log.has(LOG_ERR, c.message));
        EXPECT_EQ(service.posts().size(), c.writes);
    }
}

TEST_F(ModemIdTest, SilentModemFailsEitherCommand)
{
    Report_Document ident;
    // With no answers, the GSN command times out. Once GSN answers, the QCCID command times out
    // instead, and the document stays empty throughout.
    EXPECT_EQ(modemId.getModemIdent(ident), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "Write +GSN to cell device failed."));

    modem.answer("AT+GSN\r", kImeiReply);
    EXPECT_EQ(modemId.getModemIdent(ident), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "Write +QCCID to cell device failed."));
    EXPECT_TRUE(ident.noData());
    EXPECT_EQ(web.posts().size(), 1u) << "the IMEI is written before the ICCID is asked for";
}

TEST_F(ModemIdTest, FailedParameterWritesDoNotFailTheRead)
{
    modem.answer("AT+GSN\r", kImeiReply);
    modem.answer("AT+QCCID\r", kIccidReply);
    // The service answers every post with an error.
    web.replyWithError("busy");

    Report_Document ident;
    EXPECT_EQ(modemId.getModemIdent(ident), 0);
    EXPECT_EQ(ident.getData(), R"({"Connection":{"ICCID":"89014103211118510720","IMEI":"867698041234567"}})");
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to write IMEI parameter"));
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to write ICCID parameter"));
}

TEST_F(ModemIdTest, PowerDownSendsItsCommandAndLogsASilentModem)
{
    Emergency_Powd_Cell powerDown(&driver);
    // A silent modem gets one AT+QPOWD=1 and a logged failure. Once the modem answers OK and
    // "POWERED DOWN", nothing about +QPOWD is logged.
    powerDown.powerDown();
    EXPECT_EQ(modem.received(), std::vector<std::string>{"AT+QPOWD=1\r"});
    EXPECT_TRUE(log.has(LOG_ERR, "Write +QPOWD to cell device failed."));

    modem.answer("AT+QPOWD=1\r", "\r\nOK\r\n\r\nPOWERED DOWN\r\n");
    log.clear();
    powerDown.powerDown();
    EXPECT_FALSE(log.contains("+QPOWD"));
}
