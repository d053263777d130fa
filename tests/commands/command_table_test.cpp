/*
 * Checks the table built by buildCommandTable. Each command name maps to a pair of handler and
 * bound object. SCHEDULER-side names bind to the scheduler observer and the reboot and endpoint
 * names bind to the connector. Each handler is then fed messages of every JSON shape. The fixture
 * points the environment at a fake web service, temporary tmp and log directories and a fixed
 * clock before any table is built. The handlers are driven through Command_Driver, which repeats a
 * call while the answer is WAIT.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_table.h"
#include "tests/commands/command_test_support.h"
#include "tests/support/fake_file_storage.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_observer.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

class Command_Table_Test : public ::testing::Test {
protected:
    // The tmp and log subdirectories are created before the environment points at them, so the
    // handlers find them already present.
    Command_Table_Test()
    {
        std::filesystem::create_directory(dir.file("tmp"));
        std::filesystem::create_directory(dir.file("log"));
        environment.webService = {service.host(), service.port()};
        environment.tempDirectory = dir.file("tmp");
        environment.logDirectory = dir.file("log");
        environment.wallClock = &clock;
        // Each observer gets a reply text; the expected detail codes below follow from these
        // replies together with the fake service.
        scheduler.reply = "FAILED";
        connector.reply = "Failed to switch endpoints, failing back to standard connection logic";
    }

    Temp_Dir dir;
    Fake_Web_Service service;
    Fixed_Clock clock{1893456000};
    Command_Environment environment;
    Recording_Observer scheduler;
    Recording_Observer connector;
    Log_Capture log;
};

} // namespace

TEST_F(Command_Table_Test, BindsEachCommandToItsObject)
{
    // The table maps a name to a pair: first the handler, second the object it is bound to.
    const Command_Table table = buildCommandTable(&scheduler, &connector, environment);
    const std::map<std::string, Observer_Iface*> expected = {
        {"TEST", &scheduler},           {"UPLOAD_HOURS", &scheduler},      {"UPLOAD_LOG", &scheduler},
        {"UPLOAD_HISTOGRAMS", &scheduler}, {"REMOTE_REBOOT", &connector}, {"SWITCH_ENDPOINT", &connector},
    };
    // Matching sizes plus a count of 1 for each expected name means there are exactly these six
    // entries and no extra ones.
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [name, bound] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(table.count(name), 1u);
        EXPECT_EQ(table.at(name).second, bound);
        EXPECT_TRUE(table.at(name).first);
    }
    // Lookup is case-sensitive: lower-case or mixed-case spellings are not in the table.
    EXPECT_EQ(table.count("test"), 0u);
    EXPECT_EQ(table.count("Upload_Log"), 0u);

    // Each name reaches its own handler.
    Observable_Iface subject;
    // The handler is called directly with the bound object from its own entry and a local subject.
    // Only the detail code of the parsed answer is kept, so each name can be told apart by its own
    // result.
    const auto detailOf = [&](const std::string& name) {
        const auto& entry = table.at(name);
        return readAnswer(entry.first(commandMessage(name), entry.second, &subject)).detail;
    };
    EXPECT_EQ(detailOf("TEST"), 13);
    EXPECT_EQ(detailOf("UPLOAD_HOURS"), 16);
    EXPECT_EQ(detailOf("SWITCH_ENDPOINT"), 17);
    EXPECT_EQ(detailOf("REMOTE_REBOOT"), 18);
    EXPECT_EQ(detailOf("UPLOAD_LOG"), 5);
    EXPECT_EQ(detailOf("UPLOAD_HISTOGRAMS"), 5);
}

// Cloud data of any shape gets an answer: no member read throws, whatever its type.
TEST_F(Command_Table_Test, EveryHandlerAnswersMembersOfEveryType)
{
    // One value of each JSON kind: null, boolean, integer, negative and huge floats, an ASCII and
    // a non-ASCII string, empty and filled arrays, and empty and filled objects.
    const json values[] = {nullptr, true, 5, -1.5, 1e300, "s", "\xc3\xa9", json::array(), {5}, json::object(),
                           {{"x", 1}}};
    const char* members[] = {"metadata", "parameters", "uploadDestination", "rebootResources"};
    const char* nested[] = {"start", "end", "compression", "removeEvents", "triageValidation", "validStart",
                            "validEnd"};
    const Command_Table table = buildCommandTable(&scheduler, &connector, environment);
    for (const auto& [name, entry] : table) {
        Command_Driver driver(entry.first, entry.second);
        for (const json& value : values) {
            SCOPED_TRACE(name + " with " + value.dump());
            for (const char* member : members) {
                // Each top-level member is replaced by the value in turn while a valid
                // message_UUID stays in place. A status of 99 is readAnswer's default when
                // StatusCode is absent, so the check demands a real status code.
                json message = {{"command", name}, {"metadata", {{"message_UUID", "u-1"}}}};
                message[member] = value;
                EXPECT_NE(driver.run(message.dump()).status, 99) << member;
            }
            // Here the value lands in nested spots instead: as the UUID, as the presign, inside
            // rebootResources, and both as parameters[0] and in every named member of the object
            // at parameters[1].
            json message = {{"command", name},
                            {"metadata", {{"message_UUID", value}}},
                            {"uploadDestination", {{"presign", value}}},
                            {"rebootResources", {value}},
                            {"parameters", json::array({value, json::object()})}};
            for (const char* member : nested) {
                message["parameters"][1][member] = value;
            }
            const Command_Answer answer = driver.run(message.dump());
            // The answer echoes the UUID only when it is a string; any other kind comes back as
            // null.
            EXPECT_EQ(answer.uuid, value.is_string() ? value : json(nullptr));
        }
        // Messages that parse but are not objects still get an answer, with a null UUID.
        for (const std::string text : {"5", "[]", "null", "\"x\""}) {
            SCOPED_TRACE(name + " with message " + text);
            EXPECT_EQ(driver.run(text).uuid, nullptr);
        }
        // Not UTF-8: the answer quotes the message, with the bad bytes replaced.
        for (const std::string text : {"\xff", "{\"command\": \"\xff\"}"}) {
            const Command_Answer answer = driver.run(text);
            EXPECT_EQ(answer.detail, 4);
            // EF BF BD is the UTF-8 encoding of U+FFFD, the replacement character.
            EXPECT_NE(answer.message.find("\xef\xbf\xbd"), std::string::npos);
        }
    }
}
