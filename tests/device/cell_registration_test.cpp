/*
 * Checks Cell_Registration, which sends AT+CREG? through the modem fixture's driver, maps the stat
 * field to a status text and returns it as JSON. The status is posted to the web service only when
 * it differs from the last one written, and a failed post is not remembered as written. Replies
 * without a usable stat field fail the check, leave the status as it was and post nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <syslog.h>

#include "device/cell_registration.h"
#include "tests/device/modem_fixture.h"
#include "tests/support/fake_web_service.h"

// The last status written is remembered process-wide: the tests below use
// disjoint statuses, so they hold in any order.

namespace {

// Builds a whole reply with its final OK from the fields of the +CREG line.
std::string creg(const std::string& fields)
{
    return "\r\n+CREG: " + fields + "\r\n\r\nOK\r\n";
}

class CellRegistrationTest : public Modem_Fixture {
protected:
    Fake_Web_Service web;
    // Uses the driver of Modem_Fixture and the fake service's host and port.
    Cell_Registration registration{&driver, Web_Service_Address{web.host(), web.port()}};
};

} // namespace

TEST_F(CellRegistrationTest, ReportsTheStatusAndWritesItOnlyWhenItChanges)
{
    const struct {
        std::string reply;
        std::string text;
        bool written;
    } steps[] = {
        {creg("0,5"), "Registered, roaming", true},
        {creg("0,5"), "Registered, roaming", false},
        {creg("2,1,\"1A2B\",\"01C3D4E5\",7"), "Registered, home network", true},
        {creg("0,7"), "Unknown", true},
        {creg("1,4"), "Unknown", false},
        {creg("0,0"), "Not registered, not searching", true},
        {creg("0,2"), "Not registered, searching", true},
    };
    size_t writes = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.reply);
        modem.answer("AT+CREG?\r", step.reply);
        std::string status;
        ASSERT_EQ(registration.checkRegistration(status), 0);
        EXPECT_EQ(status, R"({"CellRegistrationStatus":")" + step.text + "\"}");

        const auto posts = web.posts();
        writes += step.written ? 1 : 0;
        ASSERT_EQ(posts.size(), writes);
        if (step.written) {
            EXPECT_EQ(posts.back().path, "/parameters/Telemetry/CellRegistrationStatus/update");
            EXPECT_EQ(posts.back().body, R"({"value":")" + step.text + "\"}");
        }
    }
    EXPECT_TRUE(log.has(LOG_ERR, "+CREG stat; unexpected value. <7>."));
}

TEST_F(CellRegistrationTest, AFailedWriteIsTriedAgainOnTheNextCheck)
{
    modem.answer("AT+CREG?\r", creg("0,3"));
    // The post fails, so the status is not remembered as written.
    web.replyWithError("busy");
    std::string status;
    EXPECT_EQ(registration.checkRegistration(status), 0);
    EXPECT_EQ(status, R"({"CellRegistrationStatus":"Registration denied"})");
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to write CellRegistrationStatus parameter"));

    web.replyNormally();
    // The same status is written now that the post succeeds, and is not written a third time.
    EXPECT_EQ(registration.checkRegistration(status), 0);
    EXPECT_EQ(web.posts().size(), 2u);
    EXPECT_EQ(registration.checkRegistration(status), 0);
    EXPECT_EQ(web.posts().size(), 2u);
}

TEST_F(CellRegistrationTest, UnusableRepliesFailAndWriteNothing)
{
    const struct {
        std::string reply;
        std::string message;
    } cases[] = {
        {"\r\nERROR\r\n", "+CREG response not found. <\r\nERROR\r\n>."},
        {creg("0,"), "+CREG stat not found. <" + creg("0,") + ">."},
        {"\r\n+CREG: 0", "+CREG stat not found. <\r\n+CREG: 0>."},
        {creg("0,x"), "+CREG stat not found. <" + creg("0,x") + ">."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        modem.answer("AT+CREG?\r", c.reply);
        log.clear();
        std::string status = "previous";
        EXPECT_EQ(registration.checkRegistration(status), -1);
        EXPECT_EQ(status, "previous");
        EXPECT_TRUE(log.has(LOG_ERR, c.message));
    }
    EXPECT_TRUE(web.posts().empty());
}

TEST_F(CellRegistrationTest, SilentModemFailsTheCheck)
{
    // The modem has no answer scripted, so the command times out.
    std::string status;
    EXPECT_EQ(registration.checkRegistration(status), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "Write +CREG? to cell device failed."));
    EXPECT_TRUE(web.posts().empty());
}
