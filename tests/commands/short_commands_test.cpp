/*
 * Tests three command handlers that answer in one call: TEST, UPLOAD_HOURS and SWITCH_ENDPOINT.
 * UPLOAD_HOURS hands a request to a scheduler observer and answers from the word it gets back.
 * SWITCH_ENDPOINT asks a connector observer and reports its text. Handlers are called directly
 * with the bound observer and a fixture subject, and readAnswer parses the returned text.
 * Recording_Observer records each call and plays back a preset reply; one test uses the real
 * Send_Report_Scheduled instead.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "app/send_report_scheduled.h"
#include "commands/command_handlers.h"
#include "foundation/expiration_time.h"
#include "tests/commands/command_test_support.h"
#include "tests/support/fake_settings.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_observer.h"

namespace {

using nlohmann::json;

class Short_Commands : public ::testing::Test {
protected:
    Short_Commands() { environment.webService = {service.host(), service.port()}; }

    Command_Answer call(const Command_Handler& handler, const std::string& message, Observer_Iface* bound)
    {
        // The subject is passed as the observable; SWITCH_ENDPOINT reads its result flag after the
        // observer runs.
        return readAnswer(handler(message, bound, &subject));
    }

    Fake_Web_Service service;
    Command_Environment environment;
    Observable_Iface subject;
    Log_Capture log;
};

} // namespace

TEST_F(Short_Commands, TestAnswersHelloWorldWithTheUuid)
{
    // Detail 13, with the fixed text and the UUID echoed.
    const Command_Answer answer = call(makeTestHandler(environment), commandMessage("TEST", {}, "u-7"), nullptr);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.detail, 13);
    EXPECT_EQ(answer.message, "HELLO WORLD");
    EXPECT_EQ(answer.uuid, "u-7");

    // A bare word is not JSON, so it gets detail 4 and no UUID.
    const Command_Answer unparsable = call(makeTestHandler(environment), "TEST", nullptr);
    EXPECT_EQ(unparsable.detail, 4);
    EXPECT_EQ(unparsable.uuid, nullptr);
    EXPECT_TRUE(log.contains("Exception when trying to parse test command payload <TEST>. Id: 101, At byte: 1"));
}

TEST_F(Short_Commands, UploadHoursBuildsTheForcedUploadRequest)
{
    struct Case {
        const char* name;
        json parameters;
        json request;  // what the scheduler is handed; null when the command is refused
    };
    // Every request carries all three options, with defaults filled in, plus the command's UUID.
    const auto request = [](const char* compression, bool triage, bool remove) {
        return json{{"compressionType", compression}, {"triageValidation", triage}, {"removeEvents", remove},
                    {"uuid", "u-1"}};
    };
    // Parameters is read as an array of objects, with later members winning. A non-string
    // compression, a non-boolean removeEvents, a bare object or a non-object element is ignored. A
    // string failing the none|zlib check refuses the command with detail 30.
    const Case cases[] = {
        {"no parameters", nullptr, request("none", false, false)},
        {"a later compression wins", {{{"compression", "zlib"}}, {{"compression", "none"}}}, request("none", false, false)},
        {"zlib", {{{"compression", "zlib"}}}, request("zlib", false, false)},
        {"compression a number", {{{"compression", 5}}}, request("none", false, false)},
        {"removeEvents a string", {{{"removeEvents", "true"}}}, request("none", false, false)},
        {"both flags", {{{"removeEvents", true}, {"triageValidation", true}}}, request("none", true, true)},
        {"parameters an object", {{"compression", "zlib"}}, request("none", false, false)},
        {"non-object element skipped", {5, {{"compression", "zlib"}}}, request("zlib", false, false)},
        {"upper case refused", {{{"compression", "ZLIB"}}}, nullptr},
        {"5000 characters refused", {{{"compression", std::string(5000, 'z')}}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording_Observer scheduler;
        // WAIT makes every accepted case answer status 2, so the request itself is what the case
        // compares.
        scheduler.reply = "WAIT";
        json members = json::object();
        if (!c.parameters.is_null()) {
            members["parameters"] = c.parameters;
        }
        const Command_Answer answer =
            call(makeUploadHoursHandler(environment), commandMessage("UPLOAD_HOURS", members), &scheduler);
        if (c.request.is_null()) {
            EXPECT_EQ(answer.status, -1);
            EXPECT_EQ(answer.detail, 30);
            EXPECT_TRUE(scheduler.calls().empty());
        } else {
            EXPECT_EQ(answer.status, 2);
            ASSERT_EQ(scheduler.calls().size(), 1u);
            EXPECT_EQ(json::parse(scheduler.calls()[0].text), c.request);
        }
    }
    EXPECT_TRUE(log.has(LOG_ERR, "Upload hours param <ZLIB> failed regex check <^(none|zlib)$>"));
}

TEST_F(Short_Commands, UploadHoursAnswersFromTheSchedulersWord)
{
    struct Case {
        const char* reply;
        bool answers;
        int status;
        int detail;
    };
    // Each reply word maps to its own status and detail. When the observer gives no answer, the
    // handler reports detail 14.
    const Case cases[] = {
        {"SUCCESS", true, 0, 15}, {"FAILED", true, -1, 16}, {"WAIT", true, 2, 17},
        {"", false, -1, 14},  // the argument still holds the request: no text to read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Recording_Observer scheduler;
        scheduler.reply = c.reply;
        scheduler.answers = c.answers;
        const Command_Answer answer =
            call(makeUploadHoursHandler(environment), commandMessage("UPLOAD_HOURS"), &scheduler);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.detail, c.detail);
        EXPECT_EQ(answer.uuid, "u-1");
    }
    EXPECT_TRUE(log.contains("Failed to get string argument from schedule interactor <getString,"));
}

// The real scheduler, with the test playing the main loop that publishes the forced report.
TEST_F(Short_Commands, UploadHoursHandsAForcedReportToTheScheduler)
{
    Fixed_Clock clock{1000};
    Expiration_Time expiry{&clock};
    Fake_Settings_Reader period;
    period.answer("", 0, "21600");
    const std::int64_t start = 1000;
    Send_Report_Scheduled scheduler(&start, &expiry, &period, &clock);
    const Command_Handler handler = makeUploadHoursHandler(environment);
    const std::string message = commandMessage("UPLOAD_HOURS", {{"parameters", {{{"compression", "zlib"}}}}}, "f-1");

    // The first call forces a report carrying the message's UUID and compression, and answers
    // status 2.
    EXPECT_EQ(call(handler, message, &scheduler).status, 2);
    EXPECT_TRUE(scheduler.isForced());
    EXPECT_EQ(scheduler.getUuid(), "f-1");
    EXPECT_EQ(scheduler.getCompressionType(), "zlib");
    // clearForced plays the main loop taking the forced report.
    scheduler.clearForced();
    EXPECT_EQ(call(handler, message, &scheduler).status, 2);
    EXPECT_FALSE(scheduler.isForced());  // the same request, not a second one

    scheduler.setStatus(0);
    // Once the scheduler's status is set to 0, the pending request is answered as success with
    // detail 15.
    const Command_Answer sent = call(handler, message, &scheduler);
    EXPECT_EQ(sent.status, 0);
    EXPECT_EQ(sent.detail, 15);

    // Sent once more, it is a new request; this time the publish fails.
    EXPECT_EQ(call(handler, message, &scheduler).status, 2);
    scheduler.clearForced();
    scheduler.setStatus(2);
    // With status 2 on the scheduler, the pending request is answered with detail 16.
    EXPECT_EQ(call(handler, message, &scheduler).detail, 16);

    // A message without a UUID cannot be told apart from another: refused at once.
    const Command_Answer noUuid = call(handler, commandMessage("UPLOAD_HOURS", {}, ""), &scheduler);
    EXPECT_EQ(noUuid.status, -1);
    EXPECT_EQ(noUuid.detail, 16);
    EXPECT_FALSE(scheduler.isForced());
}

TEST_F(Short_Commands, SwitchEndpointAnswersWithTheInteractorsWords)
{
    struct Case {
        const char* name;
        bool subjectBefore;
        bool outcome;
        bool answers;
        std::string reply;
        int status;
        std::string message;
    };
    // The message is "NT", followed by ". " and the connector's text when it supplies one. The
    // status comes from the subject's result flag, which the connector sets. The third case
    // presets that flag true and gives no text, so its -1 shows the handler clears the flag before
    // the call.
    const Case cases[] = {
        {"switched", false, true, true, "Endpoint switch to <1> succeeded.", 0,
         "NT. Endpoint switch to <1> succeeded."},
        {"switching disabled", false, false, true,
         "Single endpoint or hard-coded endpoints in use, switching disabled.", -1,
         "NT. Single endpoint or hard-coded endpoints in use, switching disabled."},
        {"stale result cleared before the call", true, false, false, "", -1, "NT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording_Observer connector;
        connector.reply = c.reply;
        connector.outcome = c.outcome;
        connector.answers = c.answers;
        subject.result = c.subjectBefore;
        const Command_Answer answer =
            call(makeSwitchEndpointHandler(environment), commandMessage("SWITCH_ENDPOINT"), &connector);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.detail, 17);
        EXPECT_EQ(answer.message, c.message);
        ASSERT_EQ(connector.calls().size(), 1u);
        // The connector is handed the subject along with the argument.
        EXPECT_TRUE(connector.calls()[0].hadSubject);
    }
    EXPECT_TRUE(log.contains("Failed to get string argument from connect interactor <getString,"));

    // This connector sets a number instead of text. The handler then answers plain NT and still
    // takes status 0 from the flag.
    Recording_Observer numeric;
    numeric.answers = false;
    numeric.onUpdate = [](Observable_Iface* target, Observer_Argument* argument) {
        argument->set(42);
        target->result = true;
    };
    const Command_Answer answer =
        call(makeSwitchEndpointHandler(environment), commandMessage("SWITCH_ENDPOINT"), &numeric);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.message, "NT");
}
