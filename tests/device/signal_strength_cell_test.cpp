/*
 * Checks that Signal_Strength_Cell reads dBm with AT+QCSQ, writes it into a Report_Document and
 * posts its CSQ index to the CellSignalStrength parameter of the web service. When the modem
 * answers ERROR it falls back to AT+CSQ, whose rssi value is used directly as both the reading and
 * the parameter. Fake_Web_Service records every post. A failed reading returns -1, leaves the
 * document alone and posts nothing. A failed post is only logged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <syslog.h>

#include "device/signal_strength_cell.h"
#include "foundation/report_document.h"
#include "tests/device/modem_fixture.h"
#include "tests/support/fake_web_service.h"

namespace {

std::string qcsq(const std::string& fields)
{
    return "\r\n+QCSQ: " + fields + "\r\n\r\nOK\r\n";
}

std::string csq(const std::string& fields)
{
    return "\r\n+CSQ: " + fields + "\r\n\r\nOK\r\n";
}

std::string strengthFragment(int current)
{
    // The fragment every successful reading must produce: the value sits under
    // Connection.SignalStrengthDbm.Current.
    return R"({"Connection":{"SignalStrengthDbm":{"Current":)" + std::to_string(current) + "}}}";
}

class SignalStrengthTest : public Modem_Fixture {
protected:
    Fake_Web_Service web;
    Signal_Strength_Cell signal{&driver, Web_Service_Address{web.host(), web.port()}};
};

} // namespace

TEST_F(SignalStrengthTest, ReadsDbmFromQcsqAndWritesItsCsqIndex)
{
    const struct {
        std::string reply;
        int current;
        std::string parameter;
    } cases[] = {
        {qcsq("\"CAT-M1\",-75,-102,80,-11"), -75, "19"},
        {qcsq("\"CAT-NB1\",-113,-130,-20,-20"), -113, "0"},
        {qcsq("\"GSM\",-51,0,0,0"), -51, "31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Fake_Web_Service service;
        // A new service and cell each round, so exactly one post is expected per reply.
        Signal_Strength_Cell cell(&driver, Web_Service_Address{service.host(), service.port()});
        modem.answer("AT+QCSQ\r", c.reply);

        Report_Document strength;
        ASSERT_EQ(cell.getSignalStrength(strength), 0);
        EXPECT_EQ(strength.getData(), strengthFragment(c.current));
        const auto posts = service.posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].path, "/parameters/Telemetry/CellSignalStrength/update");
        // -75 dBm posts "19": (-75 + 113) / 2 = 19.
        EXPECT_EQ(posts[0].body, R"({"value":")" + c.parameter + "\"}");
    }
    EXPECT_TRUE(log.has(LOG_INFO, "Signal strength scan found +QCSQ."));
    // The log is never cleared in this test, so the first reply's tokens are still present. The
    // tokens start after "+QCSQ: ", and the last one keeps the trailing OK.
    EXPECT_TRUE(log.has(LOG_DEBUG, "Signal strength scan found tokens <0) \"CAT-M1\"\n1) -75\n2) -102\n3) 80\n"
                                   "4) -11\r\n\r\nOK\r\n\n>"));
    EXPECT_TRUE(log.has(LOG_DEBUG, "Signal strength scan  built <" + strengthFragment(-75) + ">"));
    // Each round sent only AT+QCSQ, with no fallback.
    EXPECT_EQ(modem.received(), std::vector<std::string>(3, "AT+QCSQ\r"));
}

TEST_F(SignalStrengthTest, FallsBackToCsqWhenTheModemLacksQcsq)
{
    modem.answer("AT+QCSQ\r", "\r\nERROR\r\n");
    modem.answer("AT+CSQ\r", csq("20,99"));

    Report_Document strength;
    ASSERT_EQ(signal.getSignalStrength(strength), 0);
    // CSQ's rssi 20 is used as given for both outputs.
    EXPECT_EQ(strength.getData(), strengthFragment(20));
    EXPECT_EQ(modem.received(), (std::vector<std::string>{"AT+QCSQ\r", "AT+CSQ\r"}));
    ASSERT_EQ(web.posts().size(), 1u);
    EXPECT_EQ(web.posts()[0].body, R"({"value":"20"})");
    EXPECT_TRUE(log.has(LOG_INFO, "Signal strength scan found +CSQ."));
}

TEST_F(SignalStrengthTest, UnusableRepliesFailAndWriteNothing)
{
    const struct {
        const char* name;
        std::string qcsqReply;
        std::string csqReply;
        int priority;
        std::string message;
    } cases[] = {
        {"no service", qcsq("\"NOSERVICE\""), csq("20,99"), LOG_INFO, "Signal strength scan no service"},
        {"too few fields", qcsq("\"CAT-M1\",-75,-102"), "", LOG_ERR, "Signal strength scan (+qcsq) too few tokens."},
        {"unknown mode", qcsq("\"CAT-M\",-75,-102,80,-11"), "", LOG_ERR,
         "Signal strength scan +qcsq unknown response <\"CAT-M\">. Aborting"},
        {"neither command known", "\r\nERROR\r\n", "\r\nERROR\r\n", LOG_INFO,
         "Signal strength scan +csq bad response <\r\nERROR\r\n>."},
        {"empty rssi", "\r\nERROR\r\n", csq(""), LOG_ERR, "Signal strength scan (+csq) too few tokens."},
        {"rssi field missing", "\r\nERROR\r\n", csq(",99"), LOG_ERR, "Signal strength scan (+csq) too few tokens."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modem.answer("AT+QCSQ\r", c.qcsqReply);
        modem.answer("AT+CSQ\r", c.csqReply);
        log.clear();

        Report_Document strength;
        strength.setData("previous");
        EXPECT_EQ(signal.getSignalStrength(strength), -1);
        EXPECT_EQ(strength.getData(), "previous");
        EXPECT_TRUE(log.has(c.priority, c.message));
    }
    // Checked after every case: no failure may post.
    EXPECT_TRUE(web.posts().empty());
}

TEST_F(SignalStrengthTest, SilentModemFailsEitherCommand)
{
    Report_Document strength;
    EXPECT_EQ(signal.getSignalStrength(strength), -1);
    // With no answers scripted, the first write fails and nothing else is tried.
    EXPECT_TRUE(log.has(LOG_ERR, "Write +QCSQ to cell device failed."));

    modem.answer("AT+QCSQ\r", "\r\nERROR\r\n");
    EXPECT_EQ(signal.getSignalStrength(strength), -1);
    // After +QCSQ answers ERROR, the unanswered +CSQ is reported the same way.
    EXPECT_TRUE(log.has(LOG_ERR, "Write +CSQ to cell device failed."));
    EXPECT_TRUE(strength.noData());
    EXPECT_TRUE(web.posts().empty());
}

TEST_F(SignalStrengthTest, FailedParameterWriteDoesNotFailTheReading)
{
    modem.answer("AT+QCSQ\r", qcsq("\"CAT-M1\",-75,-102,80,-11"));
    web.replyWithError("busy");

    Report_Document strength;
    // The post failure is logged, yet the reading still succeeds and is written.
    EXPECT_EQ(signal.getSignalStrength(strength), 0);
    EXPECT_EQ(strength.getData(), strengthFragment(-75));
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to write CellSignalStrength parameter"));
}

TEST(SignalStrengthCell, DbmToCsq)
{
    const struct {
        int dbm;
        int csq;
    } cases[] = {{-200, 0}, {-113, 0}, {-112, 0}, {-111, 1}, {-75, 19}, {-53, 30}, {-52, 30}, {-51, 31}, {0, 31}, {40, 31}};
    for (const auto& c : cases) {
        EXPECT_EQ(Signal_Strength_Cell::dbmToCsq(c.dbm), c.csq) << c.dbm;
    }
}
