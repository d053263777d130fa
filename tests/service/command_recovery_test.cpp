// Start-up of the cloud link as main drives it: the previous run's saved
// commands and the commands the hub held for the device while it was away,
// each worked and answered once, and saved until answered.

#include <gtest/gtest.h>

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/application_state_interactor.h"
#include "cloud/connect_interactor.h"
#include "foundation/command_response.h"
#include "foundation/status_codes.h"
#include "hub/mqtt_hub_client_factory.h"
#include "service/cloud_start_up.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/support/broker_runner.h"
#include "tests/support/hub_harness.h"
#include "tests/support/plain_hub_settings.h"

namespace {

using nlohmann::json;

std::string commandMessage(const std::string& uuid)
{
    return json{{"metadata", {{"message_UUID", uuid}}}, {"command", "TEST"}}.dump();
}

// The cloud's connect, returning only once meanwhile() is done: main's own
// start-up steps after the connect outlast the hub's hand-over of what it held
// for the device.
class Connect_Then : public Connect_Cloud_Iface {
public:
    Connect_Then(Azure_Cloud& cloud, std::function<void()> meanwhile)
        : cloud_(cloud), meanwhile_(std::move(meanwhile))
    {
    }
    int connect(int endpoint) override
    {
        const int result = cloud_.connect(endpoint);
        meanwhile_();
        return result;
    }
    int disconnect() override { return cloud_.disconnect(); }
    bool endpointsLoaded() override { return cloud_.endpointsLoaded(); }

private:
    Azure_Cloud& cloud_;
    std::function<void()> meanwhile_;
};

// Goes first at the end of its scope: the cloud object before the test's own
// objects it uses.
struct Cloud_Goes_First {
    std::unique_ptr<Azure_Cloud>& cloud;
    ~Cloud_Goes_First() { cloud.reset(); }
};

class Command_Recovery_Test : public Cloud_Test {
protected:
    ~Command_Recovery_Test() override { cloud.reset(); }

    // The state file of a previous run that lasted this long and saved these commands.
    void previousRun(int seconds, const std::vector<std::string>& commands)
    {
        char checkIn[32];
        std::snprintf(checkIn, sizeof checkIn, "2026-01-01T00:%02d:%02dZ", seconds / 60, seconds % 60);
        dir.write(Application_State_Mgr::kStateFileName,
                  json{{"time", {{"start_time", "2026-01-01T00:00:00Z"}, {"check_in", checkIn}}},
                       {"cmd_state", {{"commands", commands}}}}
                      .dump());
    }

    // A TEST command that notes its UUID, checks it is saved while worked,
    // and succeeds.
    Command_Table table()
    {
        Command_Handler handler = [this](std::string message, Observer_Iface*, Observable_Iface*) {
            const std::string uuid = json::parse(message)["metadata"]["message_UUID"];
            const json saved = savedCommands();
            {
                std::lock_guard<std::mutex> lock(mutex);
                worked.push_back(uuid);
                if (!saved.is_array() || std::find(saved.begin(), saved.end(), message) == saved.end()) {
                    unsavedInWork.push_back(uuid);
                }
            }
            return buildCommandResponse(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_HELLO_WORLD, "", uuid,
                                        dependencies().webService);
        };
        return {{"TEST", {handler, nullptr}}};
    }

    json savedCommands() const
    {
        const json saved = json::parse(stateFile(), nullptr, false);
        return saved.is_object() && saved.contains("cmd_state") ? saved["cmd_state"]["commands"] : json();
    }

    // Waits until every command is answered and none is left saved; the UUIDs
    // worked, in order.
    std::vector<std::string> workedOnceDone(std::size_t expected)
    {
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return worked.size() >= expected;
        }, std::chrono::seconds(10)));
        EXPECT_TRUE(eventually([&] { return savedCommands() == json::array(); }, std::chrono::seconds(10)));
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(unsavedInWork.empty()) << unsavedInWork.size();
        return worked;
    }

    bool workedOn(const std::string& uuid)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(worked.begin(), worked.end(), uuid) != worked.end();
    }

    // The statuses of the acknowledgements the hub received for one command, in order.
    static std::vector<std::string> acknowledgements(const Hub_Harness& hub, const std::string& uuid)
    {
        std::vector<std::string> statuses;
        for (const auto& event : hub.events()) {
            if (event.message.property("type") == "commandack") {
                const json ack = json::parse(json::parse(event.message.body())["data"].get<std::string>());
                if (ack["metadata"]["message_UUID"] == uuid) {
                    statuses.push_back(ack["status"]);
                }
            }
        }
        return statuses;
    }

    std::mutex mutex;
    std::vector<std::string> worked;
    std::vector<std::string> unsavedInWork;
};

} // namespace

TEST_F(Command_Recovery_Test, SavedCommandsAndCommandsTheHubHeldAreEachWorkedOnce)
{
    const struct {
        const char* name;
        int previousRunSeconds;
        std::vector<std::string> worked;
    } cases[] = {
        {"the previous run's state kept", 300, {"u-saved", "u-held"}},
        {"the previous run's state discarded", 60, {"u-held"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        worked.clear();
        Application_State_Mgr runState(&stateReader, &stateWriter, dir.path(), &timestamps);
        Cloud_Goes_First goesFirst{cloud};
        previousRun(c.previousRunSeconds, {commandMessage("u-saved")});
        hub.holdMessage(Hub_Message::createFromString(commandMessage("u-held")));

        cloud = std::make_unique<Azure_Cloud>(&runState, dependencies());
        cloud->setCommandTable(table());
        Application_State_Interactor stateKeeper(&runState);
        Connect_Then connect(*cloud, [this] { hub.awaitAcceptances(); });
        Connect_Interactor connector(&connect, sleeper);
        recoverCommandsAndConnect(stateKeeper, *cloud, connector);

        EXPECT_EQ(workedOnceDone(c.worked.size()), c.worked);
        EXPECT_EQ(capture.has(LOG_INFO, "Last app run time < 120s, discard app state."), c.previousRunSeconds < 120);
    }
}

// The real client and a broker: the hub holds a command for the device's
// persistent session while the device is away, and hands it over as soon as
// it accepts the device again.
TEST_F(Command_Recovery_Test, CommandHeldByTheBrokerAndTheSavedOneAreEachWorkedOnce)
{
    Broker_Runner broker;
    Hub_Harness harness(broker.port(), "dev-1");
    Mqtt_Hub_Client_Factory hubs(plainHubSettings(broker.port()));
    Cloud_Dependencies deps = dependencies();
    deps.hubs = &hubs;
    deps.hubAcceptWait = std::chrono::seconds(5);
    Application_State_Mgr runState(&stateReader, &stateWriter, dir.path(), &timestamps);
    Cloud_Goes_First goesFirst{cloud};

    // A first run opens the device's session at the broker.
    cloud = std::make_unique<Azure_Cloud>(&state, deps);
    cloud->setCommandTable(table());
    ASSERT_EQ(cloud->connect(0), 0);
    harness.sendCloudMessage(commandMessage("u-first"), "");
    ASSERT_EQ(workedOnceDone(1), std::vector<std::string>{"u-first"});
    cloud.reset();
    worked.clear();

    // Away: the previous run saved u-saved, and the hub holds u-held.
    previousRun(300, {commandMessage("u-saved")});
    harness.sendCloudMessage(commandMessage("u-held"), "");

    cloud = std::make_unique<Azure_Cloud>(&runState, deps);
    cloud->setCommandTable(table());
    Application_State_Interactor stateKeeper(&runState);
    // Until the hub has the held command's RECEIVED and the intake has saved it.
    Connect_Then connect(*cloud, [&] {
        EXPECT_TRUE(eventually([&] {
            return !acknowledgements(harness, "u-held").empty() &&
                   (stateFile().find("u-held") != std::string::npos || workedOn("u-held"));
        }));
    });
    Connect_Interactor connector(&connect, sleeper);
    recoverCommandsAndConnect(stateKeeper, *cloud, connector);

    std::vector<std::string> uuids = workedOnceDone(2);
    std::sort(uuids.begin(), uuids.end());
    EXPECT_EQ(uuids, (std::vector<std::string>{"u-held", "u-saved"}));
    // Each answered once, after its RECEIVED when it has one.
    ASSERT_TRUE(eventually([&] {
        return acknowledgements(harness, "u-saved").size() == 1 && acknowledgements(harness, "u-held").size() == 2;
    }));
    EXPECT_EQ(acknowledgements(harness, "u-held"),
              (std::vector<std::string>{"COMMAND_STATUS_RECEIVED", "COMMAND_STATUS_SUCCESS"}));
    EXPECT_EQ(acknowledgements(harness, "u-saved"), std::vector<std::string>{"COMMAND_STATUS_SUCCESS"});
}
