// The shipped program, unchanged, in the sandbox with every peer simulated:
// started as the board starts it, then driven through its phases. The
// phases share one running service, in the order they are declared.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/status_codes.h"
#include "tests/service/sandbox/sandbox_fixture.h"
#include "tests/support/fake_download_server.h"
#include "tests/support/firmware_package_builder.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kChown = "sudo /usr/bin/chown nelo /dev/tpm0";

// Times the threads of process pid have been switched off the CPU, all threads together.
long contextSwitches(pid_t pid)
{
    long switches = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        for (const char* name : {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"}) {
            const std::string value = Service_Sandbox::processStatus(
                static_cast<pid_t>(std::stol(task.path().filename().string())), name);
            switches += value.empty() ? 0 : std::stol(value);
        }
    }
    return switches;
}

} // namespace

// Started as the board starts it: the starter exits 0 at once, the daemon
// holds the pid file and runs as the service user with CAP_SYS_TIME alone.
TEST_F(ServiceSandbox, StartsAsTheServiceUserWithTheClockCapabilityOnly)
{
    ASSERT_EQ(Service_Sandbox::startService(), 0);
    std::string raw;
    servicePid = Service_Sandbox::waitForPidFile(5s, raw);
    ASSERT_GT(servicePid, 1) << peers->syslog.dump();
    EXPECT_EQ(raw, std::to_string(servicePid) + std::string(1, '\0'));
    // The board's /tmp, where the service makes its firmware stage: the rig
    // leaves it world-writable and sticky wherever the build tree lies.
    struct stat tmp {};
    ASSERT_EQ(stat("/tmp", &tmp), 0);
    EXPECT_EQ(tmp.st_mode & 07777, 01777u);

    Syslog_Collector::Entry started;
    ASSERT_TRUE(peers->syslog.waitFor("started telemetry app, pid " + std::to_string(servicePid), started))
        << peers->syslog.dump();
    EXPECT_EQ(started.priority, LOG_INFO);

    // The pid file is written before the daemon changes user and capabilities.
    EXPECT_TRUE(watchFor([] { return Service_Sandbox::processStatus(servicePid, "CapEff") == "0000000002000000"; },
                         5s));
    const std::string uid = std::to_string(Service_Sandbox::kServiceUid);
    const std::string gid = std::to_string(Service_Sandbox::kServiceGid);
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "Groups"), std::to_string(Service_Sandbox::kI2cGid));
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "CapEff"), "0000000002000000");
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "CapPrm"), "0000000002000000");
    EXPECT_EQ(Service_Sandbox::processStatus(servicePid, "CapInh"), "0000000000000000");
    // SIGUSR1 (bit 10) stays blocked for every thread, the signal thread included.
    const unsigned long long blocked =
        std::stoull(Service_Sandbox::processStatus(servicePid, "SigBlk"), nullptr, 16);
    EXPECT_NE(blocked & 0x200ULL, 0ULL);
}

// The modem's identity to the parameters, the cellular link through the board
// commands, the clock set refused, and the device registered under both ID
// scopes (secondary first) before the cloud connects.
TEST_F(ServiceSandbox, BringsUpTheLinkAndRegistersTheDevice)
{
    requireService();
    EXPECT_TRUE(watchFor(
        [] {
            const std::vector<std::string> received = peers->modem.received();
            return has(received, "AT+GSN\r") && has(received, "AT+QCCID\r");
        },
        30s));
    EXPECT_TRUE(watchFor([] { return !peers->postsTo("/parameters/Telemetry/IMEI/update").empty(); }, 30s));
    EXPECT_TRUE(watchFor([] { return has(Service_Sandbox::commands(), "sudo /usr/bin/pon vzw-QBG96"); }, 60s))
        << peers->syslog.dump();

    Syslog_Collector::Entry registered;
    // Over a poor cellular link each registration takes many round trips.
    ASSERT_TRUE(peers->syslog.waitFor("Registered", registered, 150s)) << peers->syslog.dump();
    EXPECT_EQ(registered.priority, LOG_INFO);
    EXPECT_EQ(registered.facility, LOG_LOCAL0);
    const std::vector<std::string> registrations = peers->provisioning.registrations();
    ASSERT_GE(registrations.size(), 2u);
    EXPECT_EQ(registrations[0], kSecondaryScope);
    EXPECT_EQ(registrations[1], kPrimaryScope);
    const std::vector<std::string> writes = peers->postsTo("/parameters/Telemetry/TPMRegistered/update");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("true"), std::string::npos) << writes[0];
    EXPECT_TRUE(has(Service_Sandbox::commands(), kChown));

    // The network time is read; the sandbox refuses the clock as a user
    // namespace must, and the service logs it and goes on.
    EXPECT_TRUE(watchFor([] { return has(peers->modem.received(), "AT+QLTS=1\r"); }, 30s));
    EXPECT_TRUE(peers->syslog.waitFor("could not set clock: Operation not permitted", 30s)) << peers->syslog.dump();
}

// Connected to the primary hub under the provisioned device id; the first
// pass of the main loop publishes the operational report.
TEST_F(ServiceSandbox, ConnectsAndPublishesTheFirstReport)
{
    requireService();
    EXPECT_TRUE(watchFor(
        [] {
            const std::vector<std::string> connected = peers->postsTo("/parameters/Telemetry/EndpointConnected/update");
            return !connected.empty() && connected.back().find(kPrimaryHub) != std::string::npos;
        },
        150s))
        << peers->syslog.dump();
    EXPECT_GE(peers->provisioning.registrations().size(), 3u); // one more by the connection itself
    EXPECT_NE(peers->broker.log().find(kPrimaryHub + "/" + kDeviceId + "/?api-version="), std::string::npos);

    // The operational report: Base64 of the deflated report, as generated
    // from the served parameters and events.
    ASSERT_TRUE(peers->hub.waitForEvents(1, 90s)) << peers->syslog.dump();
    const Hub_Harness::Event report = peers->hub.events().front();
    EXPECT_EQ(report.message.property("version"), "v2");
    EXPECT_EQ(report.message.property("compressed"), "true");
    EXPECT_EQ(report.message.property("type"), "recorded");
    Decoded_Report decoded;
    ASSERT_TRUE(decodeReport(report.message, decoded)) << report.message.body();
    EXPECT_TRUE(decoded.compressed);
    const json generated = json::parse(decoded.text, nullptr, false);
    EXPECT_EQ(generated.value("Serial#", ""), "SN-1001") << decoded.text;
    EXPECT_EQ(decoded.events, 2u);

    // Once delivered, its events leave the machine's web service.
    EXPECT_TRUE(watchFor(
        [] {
            return !peers->postsTo("/events/ev-1/update").empty() && !peers->postsTo("/events/ev-2/update").empty();
        },
        30s))
        << peers->syslog.dump();
}

// Cloud-to-device commands: acknowledged on receipt, answered once worked;
// a message that is not JSON gets one failure without properties. The test
// direct method answers at once.
TEST_F(ServiceSandbox, AnswersCommandsAndDirectMethods)
{
    requireService();
    const size_t before = peers->hub.events().size();
    peers->hub.sendCloudMessage(R"({"metadata":{"message_UUID":"u-1"},"command":"TEST"})", "");
    ASSERT_TRUE(peers->hub.waitForEvents(before + 2, 30s)) << peers->syslog.dump();
    std::vector<json> acks = acknowledgements(before);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].value("status", ""), "COMMAND_STATUS_RECEIVED") << acks[0].dump();
    EXPECT_EQ(acks[0].value("StatusDetail", ""), "COMMAND_STATUS_DETAIL_NONE");
    EXPECT_EQ(acks[0].value("/metadata/message_UUID"_json_pointer, ""), "u-1");
    EXPECT_EQ(acks[1].value("status", ""), "COMMAND_STATUS_SUCCESS") << acks[1].dump();
    EXPECT_EQ(acks[1].value("StatusDetail", ""), "COMMAND_STATUS_DETAIL_HELLO_WORLD");
    const Hub_Harness::Event received = peers->hub.events()[before];
    EXPECT_EQ(received.message.property("version"), "v2");
    EXPECT_EQ(received.message.property("compressed"), "false");
    EXPECT_EQ(received.message.property("type"), "commandack");

    const size_t beforeGarbage = peers->hub.events().size();
    peers->hub.sendCloudMessage("x", "");
    ASSERT_TRUE(peers->hub.waitForEvents(beforeGarbage + 1, 30s));
    const Hub_Harness::Event garbage = peers->hub.events()[beforeGarbage];
    EXPECT_TRUE(garbage.message.properties().empty());
    const json failure = commandResponse(garbage.message);
    EXPECT_EQ(failure.value("status", ""), "COMMAND_STATUS_FAILURE") << garbage.message.body();
    EXPECT_EQ(failure.value("StatusDetail", ""), "COMMAND_STATUS_DETAIL_PARSE_FAIL");

    const std::optional<Hub_Harness::Method_Reply> reply = peers->hub.callMethod("test", "{}", 10s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(json::parse(reply->body, nullptr, false), json::parse(R"({ "Response": "did test" })"));
}

// The device twin: the full twin fetched on connecting and its desired
// version reported, the machine's twin report sent by the shadow sync, and a
// desired patch written to the machine's parameters with its status reported.
TEST_F(ServiceSandbox, KeepsTheTwinInStep)
{
    requireService();
    EXPECT_TRUE(peers->hub.waitForTwinGets(1, 30s));
    ASSERT_TRUE(watchFor([] { return !reportedStatusOf(1).is_null(); }, 30s)) << peers->syslog.dump();
    EXPECT_EQ(reportedStatusOf(1).value("StatusDetail", ""), "TWIN_STATUS_DETAIL_NO_ITEMS");
    EXPECT_TRUE(watchFor(
        [] {
            for (const json& document : reportedDocuments()) {
                if (document.is_object() && !document.contains("desiredStatus") &&
                    document.value("/General/Serial"_json_pointer, "") == "SN-1001") {
                    return true;
                }
            }
            return false;
        },
        30s));

    const int version =
        peers->hub.sendDesiredPatch({{"Telemetry", {{"OperationalDataUploadIntervalSeconds", 300}}}});
    ASSERT_TRUE(watchFor([version] { return !reportedStatusOf(version).is_null(); }, 30s))
        << peers->syslog.dump();
    EXPECT_EQ(reportedStatusOf(version).value("StatusDetail", ""), "TWIN_STATUS_DETAIL_ALL_SUCCESS");
    const std::vector<std::string> writes =
        peers->postsTo("/parameters/Telemetry/OperationalDataUploadIntervalSeconds/update");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("300"), std::string::npos) << writes[0];
}

// A firmware job from the desired twin: package and certificate from the
// download server, signature and hashes checked, each file handed to its
// image module through the machine's web service, the job's end reported.
TEST_F(ServiceSandbox, RunsAFirmwareJobFromTheTwin)
{
    requireService();
    peers->webService.setData("/images", {{"image", {{{"name", "hmi"}}, {{"name", "plc"}}}}});
    Firmware_Package_Builder builder;
    builder.file("beta", "b.json", R"({"version":"1.2"})", "plc");
    builder.file("alpha", "fw/a.bin", std::string(70000, 'Z'), "hmi");
    Fake_Download_Server downloads;
    downloads.serve("/fw/package.zip", builder.package());
    downloads.serve("/fw/signing.crt", firmwareKeys().ecCertPem);
    peers->hub.sendDesiredPatch(
        {{"fota", builder.document(downloads.url("/fw/package.zip"), downloads.url("/fw/signing.crt"))}});

    EXPECT_TRUE(watchFor(
        [] {
            return !peers->postsTo("/images/hmi/update").empty() && !peers->postsTo("/images/plc/update").empty();
        },
        60s))
        << peers->syslog.dump();
    EXPECT_TRUE(watchFor([] { return fotaStatusReported(FOTA_STATUS_SUCCESS); }, 30s))
        << peers->syslog.dump();
}

// SIGUSR1 with a value, as the machine software sends it.
TEST_F(ServiceSandbox, SignalValuesReachTheDispatcher)
{
    requireService();
    struct Row {
        int value;
        int priority;
        std::string text;
    };
    const Row rows[] = {{1, LOG_DEBUG, "Signal rec'd parameter updated"},
                        {4, LOG_EMERG, "Power loss"},
                        {7, LOG_DEBUG, "Signal rec'd other updated: 7"}};
    for (const Row& row : rows) {
        ASSERT_EQ(Service_Sandbox::queueSignal(servicePid, row.value), 0);
        Syslog_Collector::Entry entry;
        ASSERT_TRUE(peers->syslog.waitFor(row.text, entry)) << peers->syslog.dump();
        EXPECT_EQ(entry.priority, row.priority);
        EXPECT_EQ(entry.facility, LOG_LOCAL0);
    }
    EXPECT_EQ(kill(servicePid, 0), 0);
}

// Left alone, the whole service wakes a few times a second, not dozens: the
// quietest of a few windows counts, so a periodic task in one does not decide.
TEST_F(ServiceSandbox, IdleServiceWakesAFewTimesASecondInAll)
{
    requireService();
    constexpr auto kWindow = 5s;
    long quietest = -1;
    for (int window = 0; window < 3; ++window) {
        const long before = contextSwitches(servicePid);
        std::this_thread::sleep_for(kWindow);
        const long switches = contextSwitches(servicePid) - before;
        quietest = quietest < 0 ? switches : std::min(quietest, switches);
    }
    EXPECT_LE(quietest, 5 * std::chrono::seconds(kWindow).count()) << "switches in the quietest 5 s";
}

// A second start: its starter exits 0, its daemon finds the pid file locked
// and exits 1; the first instance and its pid file are left alone.
TEST_F(ServiceSandbox, SecondInstanceIsRefused)
{
    requireService();
    const std::string before = Service_Sandbox::readFile("/run/telemetry_app.pid");
    ASSERT_EQ(Service_Sandbox::startService(), 0);
    int status = 0;
    const pid_t orphan = Service_Sandbox::reapOne(10s, status);
    ASSERT_GT(orphan, 0);
    EXPECT_NE(orphan, servicePid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    Syslog_Collector::Entry refused;
    ASSERT_TRUE(peers->syslog.waitFor("could not start telemetry app, another process is already running", refused));
    EXPECT_EQ(refused.priority, LOG_ERR);
    EXPECT_EQ(Service_Sandbox::readFile("/run/telemetry_app.pid"), before);
    EXPECT_EQ(kill(servicePid, 0), 0);
}

// Restarts: the previous run's saved commands are discarded when it ran less
// than 120 s and queued again otherwise; with "TPMRegistered" already "true"
// start-up runs one registration pass (one chown) and registers nothing, so
// only the cloud object's registrations reach the service.
TEST_F(ServiceSandbox, RestartDiscardsOrRecoversSavedCommands)
{
    requireService();
    peers->webService.setData("/parameters", Sandbox_Peers::parameters(true));
    const std::string savedCommand = R"({"metadata":{"message_UUID":"u-saved"},"command":"TEST"})";
    const auto stateFile = [&savedCommand](const std::string& checkIn) {
        return json{{"cmd_state", {{"commands", {savedCommand}}}},
                    {"time", {{"start_time", "2026-12-12T10:00:00Z"}, {"check_in", checkIn}}}}
            .dump();
    };

    struct Row {
        std::string checkIn;
        std::string logged;
    };
    const Row rows[] = {{"2026-12-12T10:01:59Z", "Last app run time < 120s, discard app state."},
                        {"2026-12-12T10:03:20Z", "Recovered command <TEST> enqueued for processing."}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged);
        const pid_t previous = servicePid;
        Service_Sandbox::terminate(servicePid);
        servicePid = -1;
        Service_Sandbox::writeFile("/tmp/telemetry_application_state.json", stateFile(row.checkIn));
        const std::vector<std::string> commandsBefore = Service_Sandbox::commands();
        const auto chowns = std::count(commandsBefore.begin(), commandsBefore.end(), kChown);
        const size_t registrations = peers->provisioning.registrations().size();
        const int registeredBefore = peers->syslog.count("Registered");
        const int loggedBefore = peers->syslog.count(row.logged);

        ASSERT_NO_FATAL_FAILURE(startServiceAgain(previous));
        ASSERT_TRUE(watchFor([&] { return peers->syslog.count(row.logged) > loggedBefore; }, 90s))
            << peers->syslog.dump();
        EXPECT_EQ(peers->syslog.count("Registered"), registeredBefore + 1);
        const std::vector<std::string> commands = Service_Sandbox::commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), kChown), chowns + 1);
        // The cloud object's own (the configuration names no device id) and the connection's,
        // which comes after the saved state is dealt with.
        EXPECT_TRUE(watchFor([&] { return peers->provisioning.registrations().size() >= registrations + 2; }, 90s));
        EXPECT_EQ(peers->provisioning.registrations().size(), registrations + 2);
    }
}

// The cloud asks for a forced upload twice before the first is answered, as
// a cloud that hears nothing over a slow link does: each command is answered
// once, and the hub receives no more operational reports than the period
// allows plus one forced report for each.
TEST_F(ServiceSandbox, TwoForcedUploadsAtOnceGetOneReportAndAnswerEach)
{
    requireService();
    const auto reports = [] {
        const std::vector<Hub_Harness::Event> events = peers->hub.events();
        return std::count_if(events.begin(), events.end(),
                             [](const Hub_Harness::Event& event) { return event.message.property("type") == "recorded"; });
    };
    const std::string first = "hours-twice-1";
    const std::string second = "hours-twice-2";
    const auto before = reports();
    peers->hub.sendCloudMessage(uploadHoursCommand(first), "");
    peers->hub.sendCloudMessage(uploadHoursCommand(second), "");

    // The period is four minutes at least: one scheduled report in the window.
    const auto bound = 1 + 2;
    const auto answered = [&] { return !finalAnswersTo(first).empty() && !finalAnswersTo(second).empty(); };
    watchFor([&] { return answered() || reports() - before > bound; }, 120s);
    std::this_thread::sleep_for(5s); // a few more passes of the command worker and the main loop
    EXPECT_LE(reports() - before, bound) << peers->syslog.dump();

    // The second was received before the first was answered.
    const std::vector<json> acks = acknowledgements(0);
    const auto position = [&acks](const std::string& uuid, bool final) {
        return std::find_if(acks.begin(), acks.end(), [&](const json& ack) {
                   const std::string status = ack.value("status", "");
                   return isAnswerTo(ack, uuid) &&
                          (final ? status == "COMMAND_STATUS_SUCCESS" || status == "COMMAND_STATUS_FAILURE"
                                 : status == "COMMAND_STATUS_RECEIVED");
               }) -
               acks.begin();
    };
    EXPECT_LT(position(second, false), position(first, true));
    for (const std::string& uuid : {first, second}) {
        SCOPED_TRACE(uuid);
        const std::vector<json> answers = finalAnswersTo(uuid);
        ASSERT_EQ(answers.size(), 1u) << peers->syslog.dump();
        EXPECT_EQ(answers[0].value("status", ""), "COMMAND_STATUS_SUCCESS") << answers[0].dump();
    }
}
