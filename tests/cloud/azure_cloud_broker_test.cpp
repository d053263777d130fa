// The cloud object with the real MQTT hub client against a mosquitto broker on
// loopback, a harness playing the hub, and the machine's web service.

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "app/publish_report_interactor.h"
#include "cloud/connect_interactor.h"
#include "foundation/base64.h"
#include "foundation/command_response.h"
#include "foundation/status_codes.h"
#include "hub/mqtt_hub_client_factory.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/support/broker_runner.h"
#include "tests/support/hub_harness.h"
#include "tests/support/delay_line.h"
#include "tests/support/network_namespace.h"
#include "tests/support/plain_hub_settings.h"
#include "tests/support/recording_sleeper.h"
#include "tests/support/tcp_peer.h"

using nlohmann::json;

namespace {

// The device id each harness connects as; the cloud's hub clients are created for the same id, so
// the harness receives what the cloud publishes and can send it commands and method calls.
constexpr const char* kDeviceId = "dev-1";
// How long the cloud waits for a hub to accept the device before giving it up; its 2000 ms is the
// 2.0 s the line test expects in the logged message.
constexpr std::chrono::milliseconds kAcceptWait{2000};

// Hands each hub host to the factory of its own broker.
class Routing_Hubs : public Hub_Client_Factory_Iface {
public:
    std::unique_ptr<Hub_Client_Iface> createFromDeviceAuth(const std::string& hubHost, const std::string& deviceId,
                                                           Hub_Transport transport) override
    {
        // Looks the host up in byHost and forwards to that broker's own factory. A host with no
        // entry gets a null client. A test can add or replace entries even after the cloud is
        // built, because the dependencies carry only a pointer to this table.
        const auto found = byHost.find(hubHost);
        return found == byHost.end() ? nullptr : found->second->createFromDeviceAuth(hubHost, deviceId, transport);
    }
    // One factory per hub host name; assigning a new entry destroys the factory it replaces.
    std::map<std::string, std::unique_ptr<Mqtt_Hub_Client_Factory>> byHost;
};

std::string commandMessage(const std::string& uuid, const std::string& command = "TEST")
{
    // The document is {"metadata":{"message_UUID":uuid},"command":command}; the default name TEST
    // matches the tables several tests install.
    return json{{"metadata", {{"message_UUID", uuid}}}, {"command", command}}.dump();
}

// Adds real brokers to the cloud fixture: the primary host is routed to a broker on loopback, a
// harness on that broker plays the hub, and helpers read acknowledgements, final answers and saved
// commands back out.
class Cloud_Broker_Test : public Cloud_Test {
protected:
    Cloud_Broker_Test()
    {
        hubs.byHost["hub-primary.example.net"] =
            std::make_unique<Mqtt_Hub_Client_Factory>(plainHubSettings(broker.port()));
        // Replaces whatever cloud the base fixture holds with one whose hub lookup goes through
        // the routing table and whose accept wait is kAcceptWait.
        cloud = std::make_unique<Azure_Cloud>(&state, brokerDependencies());
    }

    // The hubs of the brokers; a hub that does not accept the device is given up after 2 s.
    Cloud_Dependencies brokerDependencies()
    {
        // Starting from the base fixture's dependencies keeps everything but the hub lookup and
        // the accept wait; the start-up test copies this result and shortens hubAcceptWait to 300
        // ms.
        Cloud_Dependencies deps = dependencies();
        deps.hubs = &hubs;
        deps.hubAcceptWait = kAcceptWait;
        return deps;
    }
    // The base fixture's cloud member is destroyed after this class's members, so it is ended here
    // first, while the broker, the harness and the hubs table it reaches still exist.
    ~Cloud_Broker_Test() override { cloud.reset(); }

    // Waits until the last write of the parameter at path gave it value.
    bool lastWriteIs(const std::string& path, const std::string& value)
    {
        // Polls until the newest write to path carries value. Scanning from rbegin means an older
        // write with the same value no longer counts once a later write changed it. For example,
        // writes of "A" and then "" do not satisfy a wait for "A".
        return eventually([&] {
            const Parameter_Writes writes = parameterWrites();
            const auto last = std::find_if(writes.rbegin(), writes.rend(),
                                           [&](const auto& write) { return write.first == path; });
            return last != writes.rend() && last->second == value;
        });
    }

    bool connectedTo(const std::string& host)
    {
        // An empty host matches a write of "" to EndpointConnected, which the restart test waits
        // for after stopping the broker.
        return lastWriteIs("/parameters/Telemetry/EndpointConnected", host);
    }

    // The acknowledgement documents the harness received, unwrapped.
    static std::vector<json> acks(const Hub_Harness& hub)
    {
        std::vector<json> documents;
        for (const auto& event : hub.events()) {
            if (event.message.property("type") == "commandack") {
                // Only commandack events count, so published reports are skipped; the body's
                // "data" field is a string holding the acknowledgement as JSON, hence the second
                // parse.
                documents.push_back(json::parse(json::parse(event.message.body())["data"].get<std::string>()));
            }
        }
        return documents;
    }

    // The status of each final answer (SUCCESS or FAILURE) a hub received, by command uuid.
    static std::map<std::string, std::string> finalAnswers(const Hub_Harness& hub)
    {
        std::map<std::string, std::string> answers;
        for (const json& ack : acks(hub)) {
            const std::string status = ack.value("status", "");
            // RECEIVED acknowledgements are skipped; a later answer for the same uuid overwrites
            // an earlier one, so each command appears once with its last status even if delivered
            // twice.
            if (status != "COMMAND_STATUS_RECEIVED") {
                answers[ack["metadata"]["message_UUID"]] = status;
            }
        }
        return answers;
    }

    // A secondary hub reached through factory settings of its own.
    void routeSecondary(const Mqtt_Hub_Settings& settings)
    {
        // Assigning over the secondary entry lets a test point that host at another port, as the
        // line test does once per case.
        hubs.byHost["hub-secondary.example.net"] = std::make_unique<Mqtt_Hub_Client_Factory>(settings);
    }

    // The SWITCH_ENDPOINT handler's core: the interactor's outcome, its words as the extra text.
    Command_Handler switchHandler()
    {
        return [this](std::string message, Observer_Iface* interactor, Observable_Iface* subject) {
            Observer_Argument argument;
            // result is cleared first so SUCCESS is reported only when the interactor's update
            // sets it true; the text the interactor put into the argument becomes the answer's
            // extra text, and the getString failure flag is not consulted.
            subject->result = false;
            interactor->update(subject, &argument);
            bool failed = false;
            const std::string text = argument.getString(failed);
            return buildCommandResponse(subject->result ? COMMAND_STATUS_SUCCESS : COMMAND_STATUS_FAILURE,
                                        COMMAND_STATUS_DETAIL_NONE, text,
                                        json::parse(message)["metadata"]["message_UUID"], dependencies().webService);
        };
    }

    json savedCommands() const
    {
        // Parsing without exceptions turns a file that does not parse into a discarded value. That
        // case, a non-object document and one with no cmd_state all give null. This is distinct
        // from the empty array seen once every saved command is answered.
        const json saved = json::parse(stateFile(), nullptr, false);
        return saved.is_object() && saved.contains("cmd_state") ? saved["cmd_state"]["commands"] : json();
    }

    std::string answer(int status, int detail, const std::string& message)
    {
        // A final answer with no extra text for the uuid in message, built through
        // buildCommandResponse with the fixture's web service.
        return buildCommandResponse(status, detail, "", json::parse(message)["metadata"]["message_UUID"],
                                    dependencies().webService);
    }

    // Declared before the harness so the broker is constructed when the harness's initializer asks
    // for its port.
    Broker_Runner broker;
    // Held by pointer so the restart test can drop the harness while the broker is down and create
    // a new one with the same device id afterwards.
    std::unique_ptr<Hub_Harness> harness = std::make_unique<Hub_Harness>(broker.port(), kDeviceId);
    Routing_Hubs hubs;
};

} // namespace

TEST_F(Cloud_Broker_Test, ConnectsPublishesTrackedReportsAndAnswersTheDirectMethod)
{
    Publish_Report_Interactor publisher(cloud.get());
    // Registered as an observer of the cloud before connecting; the test later expects getStatus
    // for the operational id to reach 0.
    cloud->addObserver(&publisher);
    ASSERT_EQ(cloud->connect(0), 0);
    ASSERT_TRUE(connectedTo("hub-primary.example.net"));
    EXPECT_TRUE(capture.contains("The device client is connected to iothub. Result <IOTHUB_CLIENT_CONNECTION_AUTHENTICATED>"));
    // The stage written here reappears as the stage property of each published event.
    EXPECT_TRUE(lastWriteIs("/parameters/Telemetry/StageConnected", "stage-a"));

    // The length argument keeps all six bytes; the test checks they arrive unchanged after base64
    // decoding.
    const std::string compressed("\x78\x9c\x01\x02\x00\xfe", 6);
    std::string id = "operational";
    // The key=value pairs become message properties in their order, the cloud appends the stage,
    // and the payload travels base64-encoded in the body's data field.
    ASSERT_EQ(publisher.publish("version=v2&compressed=true&type=recorded", compressed, id), 0);
    ASSERT_TRUE(harness->waitForEvents(1));
    const Hub_Harness::Event event = harness->events()[0];
    EXPECT_EQ(event.topic.rfind("devices/dev-1/messages/events/", 0), 0u);
    EXPECT_EQ(event.message.properties(), (Hub_Properties{{"version", "v2"},
                                                          {"compressed", "true"},
                                                          {"type", "recorded"},
                                                          {"stage", "stage-a"}}));
    std::string decoded;
    ASSERT_TRUE(base64Decode(json::parse(event.message.body())["data"].get<std::string>(), decoded));
    EXPECT_EQ(decoded, compressed);
    EXPECT_TRUE(eventually([&] { return publisher.getStatus("operational") == 0; }));

    // A direct method call through the harness; the cloud answers "test" with status 200 and a
    // fixed JSON body.
    const auto reply = harness->callMethod("test", "{}");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "{ \"Response\": \"did test\" }");
}

TEST_F(Cloud_Broker_Test, CloudCommandIsAcknowledgedSavedWorkedAndAnswered)
{
    std::atomic<int> calls{0};
    // First call: the command must already be in the saved state and the handler replies WAIT, so
    // it is called again; the second call answers SUCCESS.
    cloud->setCommandTable({{"TEST", {[&](std::string message, Observer_Iface*, Observable_Iface*) {
                                          if (++calls == 1) {
                                              EXPECT_EQ(savedCommands(), json::array({message}));
                                              return answer(COMMAND_STATUS_WAIT, COMMAND_STATUS_DETAIL_NONE, message);
                                          }
                                          return answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD,
                                                        message);
                                      },
                                      nullptr}}});
    ASSERT_EQ(cloud->connect(0), 0);
    ASSERT_TRUE(connectedTo("hub-primary.example.net"));

    harness->sendCloudMessage(commandMessage("u-1"), "");
    ASSERT_TRUE(harness->waitForEvents(2));
    const std::vector<json> answers = acks(*harness);
    // Exactly two acknowledgements: RECEIVED on intake and the final SUCCESS; the WAIT reply is
    // not among them.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["status"], "COMMAND_STATUS_RECEIVED");
    EXPECT_EQ(answers[1]["status"], "COMMAND_STATUS_SUCCESS");
    EXPECT_EQ(answers[1]["StatusDetail"], "COMMAND_STATUS_DETAIL_HELLO_WORLD");
    EXPECT_EQ(answers[1]["metadata"]["message_UUID"], "u-1");
    EXPECT_EQ(calls, 2);
    // Once answered the command leaves the saved list, which becomes an empty array rather than
    // disappearing.
    EXPECT_TRUE(eventually([&] { return savedCommands() == json::array(); }));

    // A message that is not JSON gets one failure acknowledgement, sent without properties.
    harness->sendCloudMessage("x", "");
    ASSERT_TRUE(harness->waitForEvents(3));
    const Hub_Harness::Event rejected = harness->events()[2];
    EXPECT_TRUE(rejected.message.properties().empty());
    EXPECT_EQ(json::parse(rejected.message.body())["StatusDetail"], "COMMAND_STATUS_DETAIL_PARSE_FAIL");
}

TEST_F(Cloud_Broker_Test, BrokerRestartWhileCommandsAreQueuedLosesNone)
{
    // Handlers keep answering WAIT until release is set, so all three commands are still pending
    // and saved when the broker goes away.
    std::atomic<bool> release{false};
    std::atomic<int> answered{0};
    cloud->setCommandTable({{"TEST", {[&](std::string message, Observer_Iface*, Observable_Iface*) {
                                          if (!release) {
                                              return answer(COMMAND_STATUS_WAIT, COMMAND_STATUS_DETAIL_NONE, message);
                                          }
                                          ++answered;
                                          return answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD,
                                                        message);
                                      },
                                      nullptr}}});
    ASSERT_EQ(cloud->connect(0), 0);
    ASSERT_TRUE(connectedTo("hub-primary.example.net"));
    for (const char* uuid : {"u-1", "u-2", "u-3"}) {
        harness->sendCloudMessage(commandMessage(uuid), "");
    }
    ASSERT_TRUE(harness->waitForEvents(3)); // the three RECEIVED acknowledgements
    // Waiting for three saved entries makes sure each command is in the state file before the
    // outage.
    ASSERT_TRUE(eventually([&] { return savedCommands().size() == 3; }));

    harness.reset(); // its durable session collects what is published until it returns
    broker.stop();
    ASSERT_TRUE(connectedTo(""));
    // Releasing only now means every SUCCESS answer is produced while no broker is reachable;
    // answered counts handler returns, not deliveries.
    release = true;
    ASSERT_TRUE(eventually([&] { return answered == 3; }));
    broker.start();
    // The same device id lets the new harness take over the earlier session.
    harness = std::make_unique<Hub_Harness>(broker.port(), kDeviceId);

    // QoS 1 may hand the harness a RECEIVED acknowledgement again; the answers are what count.
    std::vector<std::string> uuids;
    ASSERT_TRUE(eventually([&] {
        uuids.clear();
        for (const json& ack : acks(*harness)) {
            if (ack["status"] == "COMMAND_STATUS_SUCCESS") {
                uuids.push_back(ack["metadata"]["message_UUID"]);
            }
        }
        // At least three SUCCESS answers within 10 s, since the cloud has to reconnect first;
        // duplicates are tolerated here and removed below.
        return uuids.size() >= 3;
    }, std::chrono::seconds(10)));
    std::sort(uuids.begin(), uuids.end());
    // Sorting then unique removes repeated uuids, so exactly u-1, u-2 and u-3 must remain: none
    // lost and none unexpected.
    uuids.erase(std::unique(uuids.begin(), uuids.end()), uuids.end());
    EXPECT_EQ(uuids, (std::vector<std::string>{"u-1", "u-2", "u-3"}));
    EXPECT_TRUE(eventually([&] { return savedCommands() == json::array(); }));
}

TEST_F(Cloud_Broker_Test, SwitchesToTheSecondaryHubAndBackByCommand)
{
    // A second broker and harness stand in for the secondary hub, routed before any switch so the
    // connector can reach it.
    Broker_Runner secondaryBroker;
    Hub_Harness secondaryHarness(secondaryBroker.port(), kDeviceId);
    hubs.byHost["hub-secondary.example.net"] =
        std::make_unique<Mqtt_Hub_Client_Factory>(plainHubSettings(secondaryBroker.port()));
    // The connector gets the fixture's sleeper for its pauses and is also bound in the table as
    // the interactor the SWITCH_ENDPOINT handler calls.
    Connect_Interactor connector(cloud.get(), sleeper);
    // The switch runs on the worker thread, as the SWITCH_ENDPOINT command does it.
    cloud->setCommandTable({{"SWITCH_ENDPOINT", {[&](std::string message, Observer_Iface* interactor,
                                                     Observable_Iface* subject) {
                                                     Observer_Argument argument;
                                                     subject->result = false;
                                                     interactor->update(subject, &argument);
                                                     bool failed = false;
                                                     // Run while on the secondary, the update switches
                                                     // back to endpoint 0.
                                                     EXPECT_EQ(argument.getString(failed),
                                                               "Endpoint switch to <0> succeeded.");
                                                     EXPECT_TRUE(subject->result);
                                                     return answer(COMMAND_STATUS_SUCCESS,
                                                                   COMMAND_STATUS_DETAIL_NONE, message);
                                                 },
                                                 &connector}}});

    ASSERT_EQ(connector.connectWithBackoff(), 0);
    ASSERT_TRUE(connectedTo("hub-primary.example.net"));
    Observable_Iface subject;
    Observer_Argument argument;
    // Calling update directly on the test thread switches from endpoint 0 to 1 and reports it in
    // the argument's string.
    connector.update(&subject, &argument);
    bool failed = false;
    EXPECT_EQ(argument.getString(failed), "Endpoint switch to <1> succeeded.");
    EXPECT_TRUE(subject.result);
    EXPECT_EQ(cloud->endpointIndex(), 1);
    ASSERT_TRUE(connectedTo("hub-secondary.example.net"));
    ASSERT_EQ(cloud->publish("type=x", "{}", ""), 0);
    ASSERT_TRUE(secondaryHarness.waitForEvents(1));
    EXPECT_EQ(secondaryHarness.events()[0].message.property("stage"), "stage-b");

    secondaryHarness.sendCloudMessage(commandMessage("u-5", "SWITCH_ENDPOINT"), "");
    // RECEIVED on the secondary; the final answer goes out on the primary.
    ASSERT_TRUE(secondaryHarness.waitForEvents(2));
    // The primary harness had no events so far, so its first one is the final answer, stamped with
    // the primary's stage.
    ASSERT_TRUE(harness->waitForEvents(1));
    EXPECT_EQ(acks(*harness).at(0)["metadata"]["message_UUID"], "u-5");
    EXPECT_EQ(harness->events()[0].message.property("stage"), "stage-a");
    EXPECT_EQ(cloud->endpointIndex(), 0);
    EXPECT_TRUE(connectedTo("hub-primary.example.net"));
}

// SWITCH_ENDPOINT starts on the worker while the old client still hands over
// the commands that came behind it (each costs the intake a web-service call):
// they are kept, worked and answered on the new hub, and none stays saved.
TEST_F(Cloud_Broker_Test, CommandsHandedOverWhileTheSwitchClosesTheOldClientAreAnsweredOnTheNewHub)
{
    Broker_Runner secondaryBroker;
    Hub_Harness secondaryHarness(secondaryBroker.port(), kDeviceId);
    routeSecondary(plainHubSettings(secondaryBroker.port()));
    Connect_Interactor connector(cloud.get(), sleeper);
    std::mutex mutex;
    std::vector<std::string> worked;
    // SWITCH_ENDPOINT uses the shared switch handler bound to the connector; TEST records uuids
    // under the mutex, because handlers run on the worker thread while the test thread reads the
    // list.
    cloud->setCommandTable({{"SWITCH_ENDPOINT", {switchHandler(), &connector}},
                            {"TEST", {[&](std::string message, Observer_Iface*, Observable_Iface*) {
                                          {
                                              std::lock_guard<std::mutex> lock(mutex);
                                              worked.push_back(json::parse(message)["metadata"]["message_UUID"]);
                                          }
                                          return answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD,
                                                        message);
                                      },
                                      nullptr}}});
    ASSERT_EQ(cloud->connect(0), 0);
    ASSERT_TRUE(connectedTo("hub-primary.example.net"));

    // Each web-service call now takes 300 ms, which keeps u-2 and u-3 in intake while the switch
    // runs; replyNormally at the end restores the fixture.
    web.replyAfter(std::chrono::milliseconds(300));
    harness->sendCloudMessage(commandMessage("u-switch", "SWITCH_ENDPOINT"), "");
    harness->sendCloudMessage(commandMessage("u-2"), "");
    harness->sendCloudMessage(commandMessage("u-3"), "");

    std::map<std::string, std::string> answered;
    // Up to 30 s, since each of three intakes waits 300 ms and the switch reconnects.
    ASSERT_TRUE(eventually([&] {
        answered = finalAnswers(secondaryHarness);
        return answered.size() >= 3;
    }, std::chrono::seconds(30))) << answered.size() << " answered";
    EXPECT_EQ(answered, (std::map<std::string, std::string>{{"u-2", "COMMAND_STATUS_SUCCESS"},
                                                            {"u-3", "COMMAND_STATUS_SUCCESS"},
                                                            {"u-switch", "COMMAND_STATUS_SUCCESS"}}));
    // No final answer went out on the primary: all three were published on the secondary.
    EXPECT_TRUE(finalAnswers(*harness).empty());
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Each TEST command worked once, in arrival order; the switch is absent because its
        // handler is the shared one.
        EXPECT_EQ(worked, (std::vector<std::string>{"u-2", "u-3"}));
    }
    EXPECT_FALSE(capture.contains("Publish command ack failed"));
    EXPECT_TRUE(eventually([&] { return savedCommands() == json::array(); }));
    web.replyNormally();
}

// Start-up with a primary hub that takes the connection and never answers:
// each attempt fails after the bounded wait, so the schedule makes its six
// attempts on the primary and then connects to the secondary.
TEST_F(Cloud_Broker_Test, StartUpMovesToTheSecondaryWhenThePrimaryNeverAcceptsTheDevice)
{
    // The primary takes TCP connections but never answers, so every attempt ends only when the
    // accept wait runs out.
    Tcp_Peer silentPrimary(Tcp_Peer::Behaviour::HOLD_SILENT);
    Broker_Runner secondaryBroker;
    Hub_Harness secondaryHarness(secondaryBroker.port(), kDeviceId);
    hubs.byHost["hub-primary.example.net"] =
        std::make_unique<Mqtt_Hub_Client_Factory>(plainHubSettings(silentPrimary.port()));
    routeSecondary(plainHubSettings(secondaryBroker.port()));
    Cloud_Dependencies deps = brokerDependencies();
    // 300 ms instead of 2 s keeps six failing attempts short; the cloud is rebuilt because the
    // wait is passed in with the dependencies it is created from.
    deps.hubAcceptWait = std::chrono::milliseconds(300);
    cloud = std::make_unique<Azure_Cloud>(&state, deps);
    // Records the connector's back-off pauses; their count equals the failed primary attempts.
    Recording_Sleeper backOff;
    Connect_Interactor connector(cloud.get(), backOff);

    ASSERT_EQ(connector.connectWithBackoff(), 0);
    EXPECT_EQ(cloud->endpointIndex(), 1);
    // Six pauses, six "did not accept" errors and at least six TCP connections, one per primary
    // attempt before the move to the secondary at index 1.
    EXPECT_EQ(backOff.pauses().size(), 6u);
    EXPECT_EQ(capture.messagesStartingWith(LOG_ERR, "The hub <hub-primary.example.net> did not accept the device").size(),
              6u);
    EXPECT_GE(silentPrimary.connections(), 6);
    ASSERT_TRUE(connectedTo("hub-secondary.example.net"));
    ASSERT_EQ(cloud->publish("type=x", "{}", ""), 0);
    ASSERT_TRUE(secondaryHarness.waitForEvents(1));
    EXPECT_EQ(secondaryHarness.events()[0].message.property("stage"), "stage-b");
}

namespace {

// The calling thread in a network namespace of its own before the fixture
// opens a socket; none where that cannot be done here.
struct Own_Network {
    // As the first base of Cloud_Line_Test it is constructed before Cloud_Broker_Test, so the
    // namespace exists before the broker and harness open sockets; when whyNot gives a reason,
    // network stays null and SetUp skips with that reason.
    Own_Network()
    {
        if (Private_Network::whyNot().empty()) {
            network = std::make_unique<Private_Network>();
        }
    }
    std::unique_ptr<Private_Network> network;
};

// The primary hub on loopback, the secondary's address behind a cellular round trip.
class Cloud_Line_Test : public Own_Network, public Cloud_Broker_Test {
protected:
    void SetUp() override
    {
        if (network == nullptr) GTEST_SKIP() << Private_Network::whyNot();
        // Built with a 75 ms shape; connections made through behindTheLine pass through it.
        line = std::make_unique<Delay_Line>(Delay_Line::Shape{std::chrono::milliseconds(75)});
    }
    // Ends the cloud before the line and the rest of the fixture are torn down, so no client still
    // uses the delayed link.
    void TearDown() override { cloud.reset(); }

    static Mqtt_Hub_Settings behindTheLine(int port)
    {
        Mqtt_Hub_Settings settings = plainHubSettings(port);
        // The hub keeps its routing name, but the TCP connection goes to the line's peer address
        // and so crosses the delay.
        settings.connectHost = Delay_Line::peerAddress(0);
        return settings;
    }

    std::unique_ptr<Delay_Line> line;
};

} // namespace

// SWITCH_ENDPOINT to a secondary hub that never accepts the device: its port
// accepts nothing, or it takes the TCP connection and never answers the MQTT
// CONNECT. The switch is answered as failed on the primary, where the device
// is connected again when the handler returns.
TEST_F(Cloud_Line_Test, SwitchToAHubThatNeverAcceptsTheDeviceIsAnsweredFailedFromThePrimary)
{
    // Built on the line's far side so it listens at the line's peer address.
    std::unique_ptr<Tcp_Peer> silent = line->onPeerSide(
        [] { return std::make_unique<Tcp_Peer>(Tcp_Peer::Behaviour::HOLD_SILENT, Delay_Line::peerAddress(0)); });
    const struct {
        const char* name;
        int port;
    } cases[] = {
        // Nothing listens there in the line's own namespace.
        {"its port accepts nothing", 8883},
        {"TCP taken, CONNECT never answered", silent->port()},
    };
    Connect_Interactor connector(cloud.get(), sleeper);
    // -2 marks that the handler has not yet run for the current case; it is reset before each
    // command.
    std::atomic<int> primaryAfterSwitch{-2};
    Command_Handler handler = switchHandler();
    cloud->setCommandTable({{"SWITCH_ENDPOINT", {[&](std::string message, Observer_Iface* interactor,
                                                     Observable_Iface* subject) {
                                                     std::string response = handler(message, interactor, subject);
                                                     // Read right after the handler returns, so it shows
                                                     // which endpoint the cloud is on when the answer is
                                                     // produced; 0 means back on the primary.
                                                     primaryAfterSwitch = cloud->endpointIndex();
                                                     return response;
                                                 },
                                                 &connector}}});
    ASSERT_EQ(connector.connectWithBackoff(), 0);
    ASSERT_TRUE(connectedTo("hub-primary.example.net"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routeSecondary(behindTheLine(c.port));
        const std::string uuid = std::string("switch ") + c.name;
        // Counting events first lets the wait below look only for this case's RECEIVED and answer.
        const std::size_t before = harness->events().size();
        primaryAfterSwitch = -2;
        harness->sendCloudMessage(commandMessage(uuid, "SWITCH_ENDPOINT"), "");

        // RECEIVED, then the answer, both from the primary.
        ASSERT_TRUE(harness->waitForEvents(before + 2, kAcceptWait + std::chrono::seconds(10)));
        const std::vector<json> answers = acks(*harness);
        const json& last = answers.back();
        EXPECT_EQ(last["metadata"]["message_UUID"], uuid);
        EXPECT_EQ(last["status"], "COMMAND_STATUS_FAILURE");
        EXPECT_EQ(last["message"], std::string(commandStatusDetailMessage(COMMAND_STATUS_DETAIL_NONE)) +
                                       ". Failed to switch endpoints, failing back to standard connection logic");
        EXPECT_EQ(primaryAfterSwitch, 0);
        EXPECT_TRUE(capture.contains("The hub <hub-secondary.example.net> did not accept the device within 2.0 s."));
        EXPECT_TRUE(connectedTo("hub-primary.example.net"));
    }
    // The silent peer was reached at least once, so the second case really got its TCP connection.
    EXPECT_GE(silent->connections(), 1);
}
