#include <gtest/gtest.h>

#include <filesystem>
#include <syslog.h>

#include "service/register_cloud_commands.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/support/fake_file_storage.h"
#include "tests/support/recording_observer.h"

namespace {

using nlohmann::json;

// The command table installed into a real cloud object, the hub played by the
// hub fake, the machine's web service and the file storage by their fakes.
class Cloud_Commands : public Cloud_Test {
protected:
    Cloud_Commands()
    {
        std::filesystem::create_directory(dir.file("tmp"));
        dir.write("log/ui-touchscreen.log", "2020-05-01T00:00:00 started\n");
        environment.webService = {web.host(), web.port()};
        environment.tempDirectory = dir.file("tmp");
        environment.logDirectory = dir.file("log");
    }
    // The cloud's worker goes before the objects its table points at.
    ~Cloud_Commands() override { cloud.reset(); }

    void startCloud()
    {
        makeCloud();
        registerCloudCommands(*cloud, &scheduler, &connector, environment);
        ASSERT_EQ(cloud->connect(0), 0);
    }

    std::optional<Hub_Message_Disposition> deliver(const std::string& text)
    {
        return hub.deliverMessage(Hub_Message::createFromString(text));
    }

    // Each acknowledgement sent: its properties' check and its document.
    std::vector<json> acks() const
    {
        std::vector<json> documents;
        for (const auto& event : hub.events()) {
            EXPECT_EQ(event.message.property("version"), "v2");
            EXPECT_EQ(event.message.property("compressed"), "false");
            EXPECT_EQ(event.message.property("type"), "commandack");
            const json body = json::parse(event.message.body());
            documents.push_back(json::parse(body["data"].get<std::string>()));
        }
        return documents;
    }

    json savedCommands() const
    {
        const json saved = json::parse(stateFile(), nullptr, false);
        return saved.is_object() && saved.contains("cmd_state") ? saved["cmd_state"]["commands"] : json();
    }

    bool tempDirectoryEmpty() const { return std::filesystem::is_empty(dir.file("tmp")); }

    Fake_File_Storage storage;
    Command_Environment environment;
    Recording_Observer scheduler;
    Recording_Observer connector;
};

} // namespace

TEST_F(Cloud_Commands, TestIsAcknowledgedReceivedThenAnswered)
{
    startCloud();
    const std::string message = R"({"metadata":{"message_UUID":"u-1"},"command":"TEST"})";
    ASSERT_EQ(deliver(message), Hub_Message_Disposition::ACCEPTED);
    ASSERT_TRUE(eventually([&] { return hub.events().size() == 2; }));

    const std::vector<json> documents = acks();
    EXPECT_EQ(documents[0]["status"], "COMMAND_STATUS_RECEIVED");
    EXPECT_EQ(documents[0]["metadata"]["message_UUID"], "u-1");
    EXPECT_EQ(documents[1]["status"], "COMMAND_STATUS_SUCCESS");
    EXPECT_EQ(documents[1]["StatusDetail"], "COMMAND_STATUS_DETAIL_HELLO_WORLD");
    EXPECT_EQ(documents[1]["message"], "HELLO WORLD");
    EXPECT_EQ(documents[1]["metadata"]["message_UUID"], "u-1");
    EXPECT_TRUE(scheduler.calls().empty());
}

TEST_F(Cloud_Commands, AWaitingLogUploadIsRequeuedSavedAndRecoveredAfterARestart)
{
    const std::string message =
        json{{"command", "UPLOAD_LOG"},
             {"metadata", {{"message_UUID", "log-1"}}},
             {"uploadDestination", {{"presign", storage.url("/share/?sv=1&sig=x")}}}}
            .dump();
    storage.holdRequests();
    startCloud();
    ASSERT_EQ(deliver(message), Hub_Message_Disposition::ACCEPTED);

    // Answered WAIT, put back on the queue and worked again, saved all along.
    ASSERT_TRUE(eventually([&] { return capture.contains("Log command cant get thread lock. Waiting."); }));
    EXPECT_EQ(savedCommands(), json::array({message}));
    EXPECT_EQ(hub.events().size(), 1u);

    // The service stops with the upload in flight; that upload ends on its own.
    cloud.reset();
    storage.releaseRequests();
    ASSERT_TRUE(eventually([&] { return storage.creates().size() == 1 && tempDirectoryEmpty(); }));
    EXPECT_EQ(json::parse(stateFile())["cmd_state"]["commands"], json::array({message}));

    // The next run recovers the saved command and carries it to its answer.
    startCloud();
    cloud->recoverCommandState();
    EXPECT_TRUE(capture.has(LOG_INFO, "Recovered command <UPLOAD_LOG> enqueued for processing."));
    ASSERT_TRUE(eventually([&] { return hub.events().size() == 2; }));
    const json answer = acks()[1];
    EXPECT_EQ(answer["status"], "COMMAND_STATUS_SUCCESS");
    EXPECT_EQ(answer["StatusDetail"], "COMMAND_STATUS_DETAIL_UPLOAD_SUCCEEDED");
    EXPECT_EQ(answer["metadata"]["message_UUID"], "log-1");
    EXPECT_EQ(storage.creates().size(), 2u);
    EXPECT_TRUE(eventually([&] { return savedCommands() == json::array(); }));
    EXPECT_TRUE(tempDirectoryEmpty());
}
