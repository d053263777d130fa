/*
 * Exercises the cloud's command path against the fixture's fake hub. Intake answers malformed or
 * unknown messages, and accepted commands are saved under cmd_state. A worker thread then works
 * them with WAIT retries and answers each once, and saved commands can be recovered. Command_Test
 * installs a one-command table whose handler checks its observer and subject and counts calls.
 * Throwing_State and Watched_State wrap the fixture's state to make a write throw or to record
 * each write, and their fixtures rebuild the cloud over them.
 */
#include <syslog.h>

#include <atomic>
#include <stdexcept>

#include "foundation/status_codes.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/support/recording_observer.h"

using nlohmann::json;

namespace {

// Its uuid u-1 is the default of answer below, so handlers can reply without parsing the message.
const std::string kTestCommand = R"({"metadata":{"message_UUID":"u-1"},"command":"TEST"})";

class Command_Test : public Cloud_Test {
protected:
    Command_Test() { makeCloud(); }

    void connect()
    {
        // ASSERT_EQ inside a helper only returns from it, so a test goes on after a failed
        // connect.
        ASSERT_EQ(cloud->connect(0), 0);
    }

    // A table of one command whose handler answers with respond(call number).
    void install(const std::string& name, std::function<std::string(int call, const std::string& message)> respond)
    {
        Command_Table table;
        table[name] = {[this, respond](std::string message, Observer_Iface* interactor, Observable_Iface* subject) {
                           EXPECT_EQ(interactor, &bound);
                           EXPECT_EQ(subject, static_cast<Observable_Iface*>(cloud.get()));
                           // calls is incremented before respond sees it, so the first call gets
                           // 1; the checks confirm the worker passes the bound observer and the
                           // cloud itself as subject.
                           return respond(++calls, message);
                       },
                       &bound};
        cloud->setCommandTable(table);
    }

    std::string answer(int status, int detail, const std::string& uuid = "u-1")
    {
        // Builds the final-answer document directly from status names and codes, with no message
        // text, for a uuid defaulting to kTestCommand's.
        return json{{"status", commandStatusName(status)}, {"StatusCode", status},
                    {"StatusDetail", commandStatusDetailName(detail)}, {"StatusDetailCode", detail},
                    {"metadata", {{"message_UUID", uuid}}}}
            .dump();
    }

    // The acknowledgement documents sent so far, unwrapped from {"data": ...}
    // when they went out as published events.
    std::vector<json> acks() const
    {
        std::vector<json> documents;
        for (const auto& event : hub.events()) {
            const json body = json::parse(event.message.body());
            // An event without properties is a failure answer to a malformed message, and its body
            // is the document itself; every other event wraps the document as a JSON string in
            // data.
            documents.push_back(event.message.properties().empty() ? body
                                                                   : json::parse(body["data"].get<std::string>()));
        }
        return documents;
    }

    std::optional<Hub_Message_Disposition> deliver(const std::string& text)
    {
        return hub.deliverMessage(Hub_Message::createFromByteArray(text));
    }

    json savedCommands() const
    {
        // Null when the state file does not parse or has no cmd_state; an empty array once all
        // saved commands are answered.
        const json saved = json::parse(stateFile(), nullptr, false);
        return saved.is_object() && saved.contains("cmd_state") ? saved["cmd_state"]["commands"] : json();
    }

    // The observer every installed command is bound to; the handler checks it receives exactly
    // this one.
    Recording_Observer bound;
    // Atomic because handlers run on the worker thread while the test thread reads it.
    std::atomic<int> calls{0};
};

} // namespace

TEST_F(Command_Test, MalformedMessagesGetOneFailureAckWithoutProperties)
{
    install("TEST", [](int, const std::string&) { return std::string(); });
    connect();
    struct Case {
        const char* name;
        std::string message;
        int detail;
        json uuid;
    } cases[] = {
        {"empty", "", COMMAND_STATUS_DETAIL_NO_COMMAND, nullptr},
        {"not JSON", "x", COMMAND_STATUS_DETAIL_PARSE_FAIL, nullptr},
        {"not an object", "[1]", COMMAND_STATUS_DETAIL_PARSE_FAIL, nullptr},
        {"no metadata", R"({"command":"TEST"})", COMMAND_STATUS_DETAIL_NO_METADATA, nullptr},
        {"metadata not an object", R"({"metadata":"u","command":"TEST"})", COMMAND_STATUS_DETAIL_NO_METADATA, nullptr},
        {"numeric uuid", R"({"metadata":{"message_UUID":7},"command":"TEST"})", COMMAND_STATUS_DETAIL_NO_UUID, nullptr},
        {"no command", R"({"metadata":{"message_UUID":"u-2"}})", COMMAND_STATUS_DETAIL_NO_COMMAND, "u-2"},
        {"command not a string", R"({"metadata":{"message_UUID":"u-3"},"command":1})", COMMAND_STATUS_DETAIL_NO_COMMAND,
         "u-3"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each malformed message is abandoned with exactly one event. The uuid is echoed only when
        // metadata held a string message_UUID, otherwise it is null. An empty message counts as
        // having no command rather than as a parse failure.
        EXPECT_EQ(deliver(cases[i].message), Hub_Message_Disposition::ABANDONED);
        const auto events = hub.events();
        ASSERT_EQ(events.size(), i + 1);
        EXPECT_TRUE(events[i].message.properties().empty());
        const json ack = acks()[i];
        EXPECT_EQ(ack["status"], "COMMAND_STATUS_FAILURE");
        EXPECT_EQ(ack["StatusDetailCode"], cases[i].detail);
        EXPECT_EQ(ack["metadata"]["message_UUID"], cases[i].uuid);
    }
    EXPECT_EQ(calls, 0);
    // Nothing was saved, so the state file has no cmd_state at all.
    EXPECT_TRUE(savedCommands().is_null());
}

TEST_F(Command_Test, UnknownCommandIsAcknowledgedReceivedThenFailedAndNotQueued)
{
    install("TEST", [](int, const std::string&) { return std::string(); });
    connect();
    // Lookup is case-sensitive: "test" does not match TEST, so RECEIVED is followed by a NO_METHOD
    // failure and the message is abandoned.
    EXPECT_EQ(deliver(R"({"metadata":{"message_UUID":"u-9"},"command":"test"})"), Hub_Message_Disposition::ABANDONED);
    const auto events = hub.events();
    ASSERT_EQ(events.size(), 2u);
    // Both acknowledgements go out as published events with these four properties, unlike the
    // malformed-message answers.
    for (const auto& event : events) {
        EXPECT_EQ(event.message.properties(), (Hub_Properties{{"version", "v2"},
                                                              {"compressed", "false"},
                                                              {"type", "commandack"},
                                                              {"stage", "stage-a"}}));
    }
    EXPECT_EQ(acks()[0]["StatusDetail"], "COMMAND_STATUS_DETAIL_NONE");
    EXPECT_EQ(acks()[0]["status"], "COMMAND_STATUS_RECEIVED");
    EXPECT_EQ(acks()[1]["status"], "COMMAND_STATUS_FAILURE");
    EXPECT_EQ(acks()[1]["StatusDetail"], "COMMAND_STATUS_DETAIL_NO_METHOD");
    EXPECT_EQ(acks()[1]["metadata"]["message_UUID"], "u-9");
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to process command."));
}

TEST_F(Command_Test, WithoutAnInstalledTableEveryCommandHasNoMethod)
{
    connect();
    EXPECT_EQ(deliver(kTestCommand), Hub_Message_Disposition::ABANDONED);
    ASSERT_EQ(acks().size(), 2u);
    EXPECT_EQ(acks()[1]["StatusDetail"], "COMMAND_STATUS_DETAIL_NO_METHOD");
}

// The hub took the message as delivered before the intake saw it: a command
// whose RECEIVED cannot be sent is still saved, worked and answered.
TEST_F(Command_Test, AcceptedCommandIsSavedAndWorkedEvenWhenItsReceivedAckFails)
{
    install("TEST", [this](int, const std::string& message) {
        // By the handler's call the command is already in the saved list.
        EXPECT_EQ(savedCommands(), json::array({message}));
        return answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD);
    });
    connect();
    // The next send, the RECEIVED acknowledgement, fails; the message is still accepted and the
    // one event reaching the hub is the final answer.
    hub.failNextSend();
    EXPECT_EQ(hub.deliverMessage(Hub_Message::createFromString(kTestCommand)), Hub_Message_Disposition::ACCEPTED);
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Received string message <<<" + kTestCommand + ">>>\r\n"));
    EXPECT_TRUE(capture.has(LOG_INFO, "Command <TEST> enqueued for processing."));
    EXPECT_TRUE(capture.has(LOG_ERR, "Publish command ack failed"));
    ASSERT_TRUE(eventually([&] { return hub.events().size() == 1; }));
    EXPECT_EQ(acks()[0]["status"], "COMMAND_STATUS_SUCCESS");
    EXPECT_EQ(acks()[0]["metadata"]["message_UUID"], "u-1");
    EXPECT_TRUE(eventually([&] { return savedCommands() == json::array(); }));
    EXPECT_EQ(calls, 1);
}

TEST_F(Command_Test, WaitingCommandIsRetriedUntilItsFinalAnswerIsPublishedOnce)
{
    install("TEST", [this](int call, const std::string& message) {
        EXPECT_EQ(message, kTestCommand);
        // Calls 1 to 3 reply WAIT and call 4 SUCCESS; only RECEIVED and that final answer reach
        // the hub, so two events.
        if (call < 4) {
            // Kept in the saved state while it waits.
            EXPECT_EQ(savedCommands(), json::array({kTestCommand}));
            return answer(COMMAND_STATUS_WAIT, COMMAND_STATUS_DETAIL_NONE);
        }
        return answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD);
    });
    connect();
    ASSERT_EQ(deliver(kTestCommand), Hub_Message_Disposition::ACCEPTED);
    ASSERT_TRUE(eventually([&] { return hub.events().size() == 2; }));
    // Waiting for the empty-queue log before reading calls makes the count of 4 final.
    ASSERT_TRUE(eventually([&] { return capture.contains("completed a work item. Queue size <0>"); }));
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(acks()[1]["StatusDetail"], "COMMAND_STATUS_DETAIL_HELLO_WORLD");
    EXPECT_EQ(hub.events()[1].message.property("type"), "commandack");
    // Answered: no longer saved.
    EXPECT_TRUE(eventually([&] { return savedCommands() == json::array(); }));
    const auto waits = sleeper.requests();
    // Both a 2000 ms and a 100 ms wait were requested from the fixture's sleeper while the command
    // was retried.
    EXPECT_NE(std::find(waits.begin(), waits.end(), std::chrono::milliseconds(2000)), waits.end());
    EXPECT_NE(std::find(waits.begin(), waits.end(), std::chrono::milliseconds(100)), waits.end());
}

TEST_F(Command_Test, ThrowingHandlerFailsItsCommandAndTheWorkerGoesOn)
{
    install("TEST", [](int call, const std::string&) -> std::string {
        // First call throws: the command is answered FAILURE with the NO_METHOD detail and the
        // exception's text appended after the detail message and ". ".
        if (call == 1) {
            throw std::runtime_error("boom");
        }
        // Second call returns text that is not JSON, which is only logged as an unparsable,
        // unknown response.
        return "not json";
    });
    connect();
    ASSERT_EQ(deliver(kTestCommand), Hub_Message_Disposition::ACCEPTED);
    ASSERT_TRUE(eventually([&] { return hub.events().size() == 2; }));
    EXPECT_EQ(acks()[1]["status"], "COMMAND_STATUS_FAILURE");
    EXPECT_EQ(acks()[1]["StatusDetail"], "COMMAND_STATUS_DETAIL_NO_METHOD");
    EXPECT_EQ(acks()[1]["message"], "No method output found.. boom");
    EXPECT_EQ(acks()[1]["metadata"]["message_UUID"], "u-1");

    ASSERT_EQ(deliver(kTestCommand), Hub_Message_Disposition::ACCEPTED);
    ASSERT_TRUE(eventually([&] { return capture.contains("failed to parse work response <not json>."); }));
    ASSERT_TRUE(eventually([&] { return capture.contains("unknown work item response. <UNKNOWN>"); }));
    EXPECT_EQ(calls, 2);
}

// Between commands (the poll and the spacing waits) a failure outside any
// handler is logged, and later commands are still worked.
TEST_F(Command_Test, FailureBetweenCommandsDoesNotEndTheWorker)
{
    install("TEST", [this](int, const std::string&) {
        return answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD);
    });
    connect();
    const std::chrono::milliseconds waits[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(2000)};
    for (const auto wait : waits) {
        SCOPED_TRACE(wait.count());
        capture.clear();
        const std::size_t sent = hub.events().size();
        // The next sleep of exactly this length throws "sleep failed"; the loop covers both the
        // 100 ms and the 2000 ms wait.
        sleeper.failNext(wait);
        ASSERT_EQ(deliver(kTestCommand), Hub_Message_Disposition::ACCEPTED);
        ASSERT_TRUE(eventually([&] { return !capture.messagesStartingWith(LOG_ERR, "Worker thread <").empty(); }));
        EXPECT_TRUE(capture.contains("> failed: sleep failed"));
        ASSERT_EQ(deliver(kTestCommand), Hub_Message_Disposition::ACCEPTED);
        // Four new events, RECEIVED and answer for each command, so the command delivered as the
        // sleep failed is answered too.
        ASSERT_TRUE(eventually([&] { return hub.events().size() == sent + 4; }));
        EXPECT_EQ(acks()[sent + 3]["status"], "COMMAND_STATUS_SUCCESS");
    }
    // No worker logged that it was closing, so the failures did not end it.
    EXPECT_FALSE(capture.contains("> closing"));
}

// The saved state, with a write that can be made to throw.
class Throwing_State : public Application_State_Iface {
public:
    explicit Throwing_State(Application_State_Iface& saved) : saved_(saved) {}
    int setState(const std::string& key, const std::string& json) override { return saved_.setState(key, json); }
    int eraseState(const std::string& key) override { return saved_.eraseState(key); }
    int getState(const std::string& key, std::string& out) override { return saved_.getState(key, out); }
    void discardState() override { saved_.discardState(); }
    int writeState() override
    {
        // writes counts from 1, so the default throwAt of 0 never matches and every write reaches
        // the wrapped state.
        if (++writes == throwAt) {
            throw std::runtime_error("disk gone");
        }
        return saved_.writeState();
    }
    double runTimeSeconds() override { return saved_.runTimeSeconds(); }

    std::atomic<int> writes{0};
    std::atomic<int> throwAt{0}; // the write, counted from 1, that throws

private:
    Application_State_Iface& saved_;
};

class Command_State_Failure_Test : public Command_Test {
protected:
    // Rebuilt over throwing so every state write passes the counter; the destructor ends the cloud
    // before throwing, a member of this class, is destroyed.
    Command_State_Failure_Test() { cloud = std::make_unique<Azure_Cloud>(&throwing, dependencies()); }
    ~Command_State_Failure_Test() override { cloud.reset(); }

    Throwing_State throwing{state};
};

// A failure while a command is in work drops that command (it is neither
// answered nor kept in the saved state) and the worker goes on with the next.
TEST_F(Command_State_Failure_Test, FailureWhileACommandIsInWorkDropsOnlyThatCommand)
{
    install("TEST", [this](int, const std::string& message) {
        return answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD,
                      json::parse(message)["metadata"]["message_UUID"]);
    });
    connect();
    const std::string second = R"({"metadata":{"message_UUID":"u-2"},"command":"TEST"})";

    // Saved on intake; the worker's save as it takes the command throws.
    throwing.throwAt = throwing.writes + 2;
    ASSERT_EQ(deliver(kTestCommand), Hub_Message_Disposition::ACCEPTED);
    ASSERT_TRUE(eventually([&] { return capture.contains("dropped command <TEST>"); }));
    EXPECT_TRUE(capture.contains("> failed: disk gone"));
    EXPECT_TRUE(eventually([&] { return savedCommands() == json::array(); }));
    // The dropped command reached no handler.
    EXPECT_EQ(calls, 0);

    ASSERT_EQ(deliver(second), Hub_Message_Disposition::ACCEPTED);
    // Three events: the first command's RECEIVED plus the second's RECEIVED and answer, so
    // acks()[2] is u-2's answer and the dropped command got none.
    ASSERT_TRUE(eventually([&] { return hub.events().size() == 3; }));
    EXPECT_EQ(acks()[2]["status"], "COMMAND_STATUS_SUCCESS");
    EXPECT_EQ(acks()[2]["metadata"]["message_UUID"], "u-2");
    EXPECT_EQ(calls, 1);
}

// The saved state, noting at each write what it saves and how many events the
// hub had been sent by then.
class Watched_State : public Application_State_Iface {
public:
    // One writeState call: how many events the hub had received and the command list last set
    // under the command-state key.
    struct Write {
        std::size_t eventsSent;
        json commands;
    };

    Watched_State(Application_State_Iface& saved, const Fake_Hub& hub) : saved_(saved), hub_(hub) {}
    int setState(const std::string& key, const std::string& text) override
    {
        // Only the command-state key is parsed; other keys pass straight through.
        if (key == Azure_Cloud::kCommandStateKey) {
            std::lock_guard<std::mutex> lock(mutex_);
            lastCommands_ = json::parse(text)["commands"];
        }
        return saved_.setState(key, text);
    }
    int eraseState(const std::string& key) override { return saved_.eraseState(key); }
    int getState(const std::string& key, std::string& out) override { return saved_.getState(key, out); }
    void discardState() override { saved_.discardState(); }
    int writeState() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Snapshots before forwarding, so eventsSent counts the events sent before this write.
            writes_.push_back({hub_.events().size(), lastCommands_});
        }
        return saved_.writeState();
    }
    double runTimeSeconds() override { return saved_.runTimeSeconds(); }

    std::vector<Write> writes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

private:
    Application_State_Iface& saved_;
    const Fake_Hub& hub_;
    // Writes come from cloud threads while the test thread reads writes(), so both sides lock.
    mutable std::mutex mutex_;
    json lastCommands_;
    std::vector<Write> writes_;
};

class Command_Order_Test : public Command_Test {
protected:
    // The cloud writes through watched and is ended in the destructor before watched goes.
    Command_Order_Test() { cloud = std::make_unique<Azure_Cloud>(&watched, dependencies()); }
    ~Command_Order_Test() override { cloud.reset(); }

    Watched_State watched{state, hub};
};

// The RECEIVED waits on a slow web service for its timestamp: the command is
// saved before it leaves, and the command's answer, ready at once, still
// comes after it.
TEST_F(Command_Order_Test, CommandIsSavedBeforeItsReceivedLeavesAndAnsweredAfterIt)
{
    install("TEST", [this](int, const std::string&) {
        return answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD);
    });
    connect();
    // Delays the RECEIVED by 300 ms; replyNormally at the end restores the fixture.
    web.replyAfter(std::chrono::milliseconds(300));
    ASSERT_EQ(deliver(kTestCommand), Hub_Message_Disposition::ACCEPTED);
    const std::vector<Watched_State::Write> writes = watched.writes();
    ASSERT_FALSE(writes.empty());
    // The first write happened with no event sent yet and already held the command.
    EXPECT_EQ(writes[0].eventsSent, 0u);
    EXPECT_EQ(writes[0].commands, json::array({kTestCommand}));

    ASSERT_TRUE(eventually([&] { return hub.events().size() == 2; }));
    EXPECT_EQ(acks()[0]["status"], "COMMAND_STATUS_RECEIVED");
    EXPECT_EQ(acks()[1]["status"], "COMMAND_STATUS_SUCCESS");
    EXPECT_TRUE(eventually([&] { return savedCommands() == json::array(); }));
    web.replyNormally();
}

TEST_F(Command_Test, RecoveryQueuesOnlySavedCommandsTheTableStillKnows)
{
    const std::string gone = R"({"metadata":{"message_UUID":"u-2"},"command":"GONE"})";
    // The saved list holds an unknown command, a non-string entry and TEST; only TEST is queued.
    dir.write(Application_State_Mgr::kStateFileName,
              json{{"time", {{"start_time", "2026-01-01T00:00:00Z"}}},
                   {"cmd_state", {{"commands", {gone, 5, kTestCommand}}}}}
                  .dump());
    install("TEST", [this](int, const std::string&) {
        return answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD);
    });
    connect();
    cloud->recoverCommandState();
    EXPECT_TRUE(capture.has(LOG_INFO, "Recovered command <TEST> enqueued for processing."));
    EXPECT_FALSE(capture.contains("<GONE>"));
    // One event only: a recovered command is answered without a RECEIVED acknowledgement.
    ASSERT_TRUE(eventually([&] { return hub.events().size() == 1; }));
    EXPECT_EQ(acks()[0]["status"], "COMMAND_STATUS_SUCCESS");
    EXPECT_EQ(calls, 1);
}

TEST_F(Command_Test, UnusableSavedStateIsLoggedAndIgnored)
{
    struct Case {
        json cmdState;
        const char* logged;
    } cases[] = {
        {json::array({1}), "No command state or invalid document <[1]>"},
        {json::object(), "No command state or invalid document <{}>"},
        {json{{"commands", "x"}}, "No command state or invalid document <{\"commands\":\"x\"}>"},
    };
    for (const Case& c : cases) {
        capture.clear();
        // A cmd_state that is an array, an object without commands, or one whose commands is not
        // an array is logged with its compact JSON and otherwise ignored.
        dir.write(Application_State_Mgr::kStateFileName, json{{"cmd_state", c.cmdState}}.dump());
        cloud->recoverCommandState();
        EXPECT_TRUE(capture.has(LOG_INFO, c.logged)) << c.logged;
    }
}

TEST(Serialize_Command_Queue, KeepsTheOrderAndTheRawTexts)
{
    EXPECT_EQ(serializeCommandQueue({}), "{\"commands\":[]}");
    // Each raw command text becomes one JSON string in the commands array, in order, with its
    // quotes escaped; an empty queue gives an empty array.
    EXPECT_EQ(serializeCommandQueue({"{\"a\":1}", "x\"y"}), "{\"commands\":[\"{\\\"a\\\":1}\",\"x\\\"y\"]}");
}

TEST_F(Command_Test, StoppedWorkerLeavesAWaitingCommandToTheNextOne)
{
    std::atomic<bool> done{false};
    install("TEST", [&](int, const std::string& message) {
        // Answers WAIT, carrying the message's uuid, until done is set.
        return done ? answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_NONE)
                    : answer(COMMAND_STATUS_WAIT, COMMAND_STATUS_DETAIL_NONE, json::parse(message)["metadata"]["message_UUID"]);
    });
    connect();
    ASSERT_EQ(deliver(kTestCommand), Hub_Message_Disposition::ACCEPTED);
    ASSERT_TRUE(eventually([&] { return calls > 3; }));
    // A command that keeps waiting does not hold the stopped worker.
    cloud->disconnect();
    ASSERT_TRUE(eventually([&] { return capture.contains("> closing"); }));
    const int callsWhenStopped = calls;
    done = true;
    // After reconnecting, a new worker takes the still-waiting command, calls the handler again
    // and publishes its SUCCESS as the second event.
    connect();
    ASSERT_TRUE(eventually([&] { return hub.events().size() == 2; }));
    EXPECT_GT(calls, callsWhenStopped);
    EXPECT_EQ(acks()[1]["status"], "COMMAND_STATUS_SUCCESS");
    // And the object can go while a worker runs.
    cloud.reset();
}
