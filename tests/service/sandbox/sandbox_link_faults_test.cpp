// The shipped program, unchanged, through the faults of the cloud link that a
// board on a cellular network meets: a throttled provisioning service, the
// hub gone for a minute, a switch to a secondary hub that accepts nothing,
// and the process killed while a command waits and the hub holds another.
// Each is judged from what the peers recorded. The phases share one running
// service, in the order they are declared.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/service/sandbox/sandbox_fixture.h"
#include "tests/support/fake_file_storage.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// How long the hub stays away, and how soon after its return the service
// must be connected again: the retry policy waits up to 30 s between
// attempts, and an attempt against a hub that is back takes a few seconds.
constexpr auto kOutage = 60s;
constexpr auto kReconnectBound = 30s + 5s;
// CPU the busiest thread of the service may use while the hub is away.
constexpr double kOutageCpuShare = 0.1;

struct Thread_Cpu {
    std::string name;
    double seconds = 0;
};

// CPU time used so far by each thread of pid, by thread id.
std::map<pid_t, Thread_Cpu> threadCpu(pid_t pid)
{
    std::map<pid_t, Thread_Cpu> threads;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string stat = Service_Sandbox::readFile(task.path().string() + "/stat");
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        // After the name: state, then fields 4 to 13, then utime and stime.
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        std::vector<std::string> values;
        while (fields >> field && values.size() < 13) {
            values.push_back(field);
        }
        if (values.size() == 13) {
            threads[std::stoi(task.path().filename().string())] = {
                stat.substr(open + 1, close - open - 1), (std::stod(values[11]) + std::stod(values[12])) / ticks};
        }
    }
    return threads;
}

// The thread that used the most CPU between the two samples.
Thread_Cpu busiestThread(const std::map<pid_t, Thread_Cpu>& before, const std::map<pid_t, Thread_Cpu>& after)
{
    Thread_Cpu busiest;
    for (const auto& [id, thread] : after) {
        const auto earlier = before.find(id);
        const double used = thread.seconds - (earlier != before.end() ? earlier->second.seconds : 0.0);
        if (used >= busiest.seconds) {
            busiest = {thread.name + " (" + std::to_string(id) + ")", used};
        }
    }
    return busiest;
}

// True once the broker's log, past offset, shows the device connected.
bool deviceConnectedSince(size_t offset)
{
    const std::string log = peers->broker.log();
    return log.size() > offset && log.find(" as " + kDeviceId + " (", offset) != std::string::npos;
}

// True once the broker's log, past offset, shows the device's connection ended.
bool deviceGoneSince(size_t offset)
{
    const std::string log = peers->broker.log();
    const std::string client = "Client " + kDeviceId;
    return log.size() > offset && (log.find(client + " closed its connection.", offset) != std::string::npos ||
                                   log.find(client + " disconnected", offset) != std::string::npos);
}

// A time the running instance's saved state records ("/time/start_time", the
// start of its life, or "/time/check_in", its last save); none before it saved.
std::optional<std::time_t> savedTime(const char* pointer)
{
    const json saved = json::parse(Service_Sandbox::readFile("/tmp/telemetry_application_state.json"), nullptr, false);
    const json::json_pointer at(pointer);
    if (!saved.is_object() || !saved.contains(at) || !saved[at].is_string()) {
        return std::nullopt;
    }
    std::tm time{};
    std::istringstream in(saved[at].get<std::string>());
    in >> std::get_time(&time, "%Y-%m-%dT%H:%M:%S");
    return in.fail() ? std::nullopt : std::optional<std::time_t>(timegm(&time));
}

// A command the service answers at once.
std::string testCommand(const std::string& uuid)
{
    return json{{"metadata", {{"message_UUID", uuid}}}, {"command", "TEST"}}.dump();
}

// The commands the service keeps saved until they are answered; null when its
// state file has none.
json savedCommands()
{
    const json saved = json::parse(Service_Sandbox::readFile("/tmp/telemetry_application_state.json"), nullptr, false);
    const json::json_pointer at("/cmd_state/commands");
    return saved.is_object() && saved.contains(at) ? saved[at] : json();
}

// How often the hub heard of the command uuid: its RECEIVED acknowledgements
// and its final answers.
struct Answer_Count {
    size_t received = 0;
    size_t final = 0;
};

Answer_Count answerCount(const std::string& uuid)
{
    Answer_Count count;
    for (const json& answer : answersTo(uuid)) {
        const std::string status = answer.value("status", "");
        count.received += status == "COMMAND_STATUS_RECEIVED" ? 1 : 0;
        count.final += status == "COMMAND_STATUS_SUCCESS" || status == "COMMAND_STATUS_FAILURE" ? 1 : 0;
    }
    return count;
}

} // namespace

// Four answers that tell the device to come back later, throttling and
// unavailable, before the service registers it: registration completes under
// both ID scopes and the device connects.
TEST_F(ServiceSandbox, RegistersThroughThrottlingAnswers)
{
    peers->provisioning.answerNextWith({429, 503, 429, 503});
    ASSERT_NO_FATAL_FAILURE(startService());

    ASSERT_TRUE(peers->syslog.waitFor("Registered", 120s)) << peers->syslog.dump();
    EXPECT_EQ(peers->provisioning.scriptedAnswersLeft(), 0u);
    const std::vector<std::string> registrations = peers->provisioning.registrations();
    ASSERT_GE(registrations.size(), 2u);
    EXPECT_EQ(registrations[0], kSecondaryScope);
    EXPECT_EQ(registrations[1], kPrimaryScope);
    EXPECT_TRUE(peers->hub.waitForEvents(1, 120s)) << peers->syslog.dump();
}

// The hub (its TLS broker) stopped for a minute while a forced report is on
// its way, then back: the service connects again within seconds of its
// return, no thread of it spins meanwhile, the forced upload is answered once,
// and no event left the machine without a report the hub received.
TEST_F(ServiceSandbox, ReconnectsSoonAfterAHubOutageAndLosesNoEvent)
{
    ASSERT_NO_FATAL_FAILURE(startServiceAndAwaitFirstReport());
    peers->webService.setData("/events", recordedEvents({"ev-1", "ev-2", "ev-3", "ev-4"}));
    const size_t before = peers->hub.events().size();
    peers->hub.sendCloudMessage(uploadHoursCommand("hours-outage"), "");
    ASSERT_TRUE(peers->hub.waitForEvents(before + 1, 30s)) << peers->syslog.dump();
    // The report is built after the hub has gone: the machine answers slowly until then.
    peers->webService.replyAfter(2s);

    const std::map<pid_t, Thread_Cpu> cpuBefore = threadCpu(servicePid);
    const auto stoppedAt = std::chrono::steady_clock::now();
    peers->broker.stop();
    peers->webService.replyNormally();
    std::this_thread::sleep_until(stoppedAt + kOutage);
    const std::map<pid_t, Thread_Cpu> cpuAfter = threadCpu(servicePid);
    const double outageSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();

    const size_t logOffset = peers->broker.log().size();
    peers->broker.start();
    const auto backAt = std::chrono::steady_clock::now();
    const bool reconnected = watchFor([logOffset] { return deviceConnectedSince(logOffset); }, 120s);
    const double reconnectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - backAt).count();
    ASSERT_TRUE(reconnected) << peers->broker.log().substr(logOffset) << peers->syslog.dump();
    EXPECT_LE(reconnectSeconds, std::chrono::duration<double>(kReconnectBound).count())
        << "connected again " << reconnectSeconds << " s after the hub's return";

    const Thread_Cpu busiest = busiestThread(cpuBefore, cpuAfter);
    std::cout << "connected again " << reconnectSeconds << " s after the hub's return; busiest thread "
              << busiest.name << ": " << busiest.seconds << " s of CPU in " << outageSeconds << " s\n";
    EXPECT_LE(busiest.seconds, kOutageCpuShare * outageSeconds)
        << busiest.name << " used " << busiest.seconds << " s of CPU in the " << outageSeconds << " s outage";

    ASSERT_TRUE(watchFor([] { return !finalAnswersTo("hours-outage").empty(); }, 60s)) << peers->syslog.dump();
    std::this_thread::sleep_for(5s); // a few more passes of the command worker
    EXPECT_EQ(finalAnswersTo("hours-outage").size(), 1u);
    expectNoEventLost();
}

// The hub asks for a switch to the secondary hub, where nothing accepts a
// connection: the service gives the secondary up after its bounded wait,
// answers that the switch failed, and goes on reporting through the primary.
TEST_F(ServiceSandbox, FailedSwitchToASecondaryThatAcceptsNothingKeepsReportingThroughThePrimary)
{
    ASSERT_NO_FATAL_FAILURE(startServiceAndAwaitFirstReport());
    const std::string uuid = "switch-to-nowhere";
    peers->hub.sendCloudMessage(json{{"metadata", {{"message_UUID", uuid}}}, {"command", "SWITCH_ENDPOINT"}}.dump(),
                                "");
    // The secondary's wait (a minute), then the primary's registration and connection.
    ASSERT_TRUE(watchFor([&] { return !finalAnswersTo(uuid).empty(); }, 180s)) << peers->syslog.dump();
    const json answer = finalAnswersTo(uuid).at(0);
    EXPECT_EQ(answer.value("status", ""), "COMMAND_STATUS_FAILURE") << answer.dump();
    EXPECT_NE(answer.value("message", "").find("Failed to switch endpoints, failing back to standard connection logic"),
              std::string::npos)
        << answer.dump();
    EXPECT_TRUE(peers->syslog.waitFor("The hub <" + kSecondaryHub + "> did not accept the device within 60.0 s.", 1s));
    const std::vector<std::string> connected = peers->postsTo("/parameters/Telemetry/EndpointConnected/update");
    ASSERT_FALSE(connected.empty());
    EXPECT_NE(connected.back().find(kPrimaryHub), std::string::npos) << connected.back();

    // A report asked for now reaches the primary hub.
    peers->webService.setData("/events", recordedEvents({"ev-switch"}));
    const size_t before = peers->hub.events().size();
    peers->hub.sendCloudMessage(uploadHoursCommand("hours-after-switch"), "");
    ASSERT_TRUE(watchFor([] { return !finalAnswersTo("hours-after-switch").empty(); }, 60s)) << peers->syslog.dump();
    EXPECT_EQ(finalAnswersTo("hours-after-switch").at(0).value("status", ""), "COMMAND_STATUS_SUCCESS");
    bool reported = false;
    const std::vector<Hub_Harness::Event> events = peers->hub.events();
    for (size_t i = before; i < events.size(); ++i) {
        if (events[i].message.property("type") == "recorded") {
            reported = true;
            EXPECT_EQ(events[i].message.property("stage"), "prod-primary");
        }
    }
    EXPECT_TRUE(reported);
}

// Killed (SIGKILL) while a log upload holds its command in WAIT, after a run
// long enough for the saved commands to count, and a second command sent
// while the service is down, which the hub holds for the device and hands
// over as it accepts it again: the next start works each once (the saved one
// recovered, the held one as it arrives), the hub receives one RECEIVED and
// one answer for each, and nothing stays saved.
TEST_F(ServiceSandbox, AnswersACommandCaughtInWaitAndOneHeldByTheHubOnceAfterAKill)
{
    ASSERT_NO_FATAL_FAILURE(startServiceAndAwaitFirstReport());
    // A run shorter than 120 s discards its saved commands at the next start.
    // The service records its start with the first command it saves.
    if (!savedTime("/time/start_time")) {
        peers->hub.sendCloudMessage(testCommand("test-first"), "");
        ASSERT_TRUE(watchFor([] { return !finalAnswersTo("test-first").empty(); }, 30s)) << peers->syslog.dump();
    }
    const std::optional<std::time_t> start = savedTime("/time/start_time");
    ASSERT_TRUE(start.has_value()) << Service_Sandbox::readFile("/tmp/telemetry_application_state.json");
    while (std::time(nullptr) < *start + 125) {
        std::this_thread::sleep_for(1s);
    }

    Fake_File_Storage storage;
    storage.holdRequests();
    const std::string uuid = "log-killed";
    const std::string message = json{{"metadata", {{"message_UUID", uuid}}},
                                     {"command", "UPLOAD_LOG"},
                                     {"uploadDestination", {{"presign", storage.url("/share/?sv=1&sig=x")}}}}
                                    .dump();
    const std::string waiting = "Log command cant get thread lock. Waiting.";
    const int waitsBefore = peers->syslog.count(waiting);
    peers->hub.sendCloudMessage(message, "");
    ASSERT_TRUE(watchFor([&] { return peers->syslog.count(waiting) > waitsBefore; }, 30s)) << peers->syslog.dump();
    ASSERT_EQ(savedCommands(), json::array({message})) << "saved before the kill";
    const std::optional<std::time_t> save = savedTime("/time/check_in");
    ASSERT_TRUE(save && *save - *start >= 120)
        << "a run shorter than 120 s: " << Service_Sandbox::readFile("/tmp/telemetry_application_state.json");

    const size_t logOffset = peers->broker.log().size();
    const pid_t killed = servicePid;
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    servicePid = -1;
    storage.releaseRequests();
    // Sent once the hub has seen the device go: it holds the command for the device's session.
    ASSERT_TRUE(watchFor([logOffset] { return deviceGoneSince(logOffset); }, 30s))
        << peers->broker.log().substr(logOffset);
    const std::string held = "test-held";
    peers->hub.sendCloudMessage(testCommand(held), "");
    // The machine software keeps the registration the service wrote.
    peers->webService.setData("/parameters", Sandbox_Peers::parameters(true));
    ASSERT_NO_FATAL_FAILURE(startServiceAgain(killed));

    watchFor([&] { return !finalAnswersTo(uuid).empty() && !finalAnswersTo(held).empty(); }, 90s);
    std::this_thread::sleep_for(5s); // a few more passes of the command worker
    EXPECT_EQ(peers->syslog.count("Recovered command <UPLOAD_LOG> enqueued for processing."), 1);
    for (const std::string& command : {uuid, held}) {
        const Answer_Count count = answerCount(command);
        std::cout << command << ": " << count.received << " RECEIVED, " << count.final << " final answers\n";
        EXPECT_EQ(count.received, 1u) << command << ": " << json(answersTo(command)).dump();
        EXPECT_EQ(count.final, 1u) << command << ": " << json(answersTo(command)).dump();
    }
    const auto nothingSaved = [] {
        const json saved = savedCommands();
        return saved.is_null() || (saved.is_array() && saved.empty());
    };
    EXPECT_TRUE(watchFor(nothingSaved, 10s)) << "left saved: " << savedCommands().dump();

    const std::vector<json> heldAnswers = finalAnswersTo(held);
    ASSERT_FALSE(heldAnswers.empty());
    EXPECT_EQ(heldAnswers[0].value("status", ""), "COMMAND_STATUS_SUCCESS") << heldAnswers[0].dump();
    const std::vector<json> answers = answersTo(uuid);
    ASSERT_EQ(answers.size(), 2u) << json(answers).dump();
    EXPECT_EQ(answers[0].value("status", ""), "COMMAND_STATUS_RECEIVED");
    EXPECT_EQ(answers[1].value("status", ""), "COMMAND_STATUS_SUCCESS") << answers[1].dump();
    EXPECT_EQ(answers[1].value("StatusDetail", ""), "COMMAND_STATUS_DETAIL_UPLOAD_SUCCEEDED");
    // The archive the second run uploaded, whole.
    const std::vector<Fake_File_Storage::Request> creates = storage.creates();
    ASSERT_FALSE(creates.empty());
    const std::string target = creates.back().target;
    const std::optional<std::string> uploaded = storage.file(target.substr(0, target.find('?')));
    ASSERT_TRUE(uploaded.has_value()) << target;
    EXPECT_EQ(uploaded->compare(0, 2, "PK"), 0) << "not a zip archive";
}
