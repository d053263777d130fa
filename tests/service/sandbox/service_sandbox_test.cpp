// The shipped program, unchanged, in the sandbox with every peer simulated:
// started as the board starts it, then driven through its phases. The
// phases share one running service, in the order they are declared.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/service/sandbox/service_sandbox.h"
#include "tests/service/sandbox/syslog_collector.h"
#include "foundation/base64.h"
#include "foundation/platform.h"
#include "foundation/zlib_compression.h"
#include "tests/support/broker_runner.h"
#include "tests/support/fake_provisioning_service.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/hub_harness.h"
#include "tests/support/test_certificates.h"
#include "tests/support/pty_modem.h"
#include "tests/support/swtpm_runner.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Host names and ID scopes of the endpoint configuration.
const std::string kPrimaryHub = "hub-primary.example.net";
const std::string kSecondaryHub = "hub-secondary.example.net";
const std::string kPrimaryScope = "0ne000PRIM1";
const std::string kSecondaryScope = "0ne000SECN2";
const std::string kDeviceId = "sandbox-device-1";
const std::string kChown = "sudo /usr/bin/chown nelo /dev/tpm0";

// An operational schema that takes the report's usual members, and a twin
// schema for the machine parameters.
const char* kOperationalSchema = R"({"type": "object", "required": ["Serial#"], "properties": {
  "Serial#": {"type": "string"}, "BoardId#": {"type": "string"}, "CreatedDateTime": {"type": "string"},
  "Connection": {"type": "object"}, "MachineMeter": {"type": "integer"},
  "FilesStoredOnDevice": {"type": "integer"},
  "RecordedEvents": {"type": "array", "items": {"type": "object", "required": ["UUID", "IsActive"]}}}})";
const char* kTwinSchema = R"({"type": "object", "properties": {
  "Telemetry": {"type": "object"}, "General": {"type": "object"}}})";

Broker_Tls_Files brokerTls(const Test_Certificates& certificates)
{
    Broker_Tls_Files files{certificates.caFile(), certificates.serverCertFile(), certificates.serverKeyFile()};
    files.bindAddress = "127.0.0.2";
    files.port = 8883;
    return files;
}

Fake_Provisioning_Service::Options provisioningOptions(const Test_Certificates& certificates)
{
    Fake_Provisioning_Service::Options options;
    options.host = platform::kProvisioningGlobalEndpoint;
    options.bindAddress = "127.0.0.4";
    options.port = 443;
    options.certFile = certificates.serverCertFile();
    options.keyFile = certificates.serverKeyFile();
    options.caFile = certificates.caFile();
    return options;
}

// The test CA as the system's trust store: libcurl's bundle and the CA
// directory's hashed name.
void trustTestCa(const std::string& caFile)
{
    const std::string ca = Service_Sandbox::readFile(caFile);
    Service_Sandbox::writeFile("/etc/ssl/certs/ca-certificates.crt", ca);
    FILE* pipe = popen(("openssl x509 -hash -noout -in '" + caFile + "'").c_str(), "r");
    char hash[64] = {0};
    const bool read = pipe != nullptr && fgets(hash, sizeof hash, pipe) != nullptr;
    if (pipe != nullptr) {
        pclose(pipe);
    }
    std::string name = read ? hash : "";
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    if (name.empty()) {
        throw std::runtime_error("sandbox: no hash of the test CA");
    }
    Service_Sandbox::writeFile("/etc/ssl/certs/" + name + ".0", ca);
}

// The peers of the board, in the order the pseudo-terminals must be made.
struct Peers {
    Peers()
        : syslog("/dev/log"),
          tpm(),
          modem(),
          webService(8888),
          certificates({kPrimaryHub, kSecondaryHub, platform::kProvisioningGlobalEndpoint}),
          provisioning(provisioningOptions(certificates)),
          broker(brokerTls(certificates)),
          hub(broker.port(), kDeviceId)
    {
        if (tpm.devicePath() != "/dev/pts/0" || modem.path() != "/dev/pts/1") {
            throw std::runtime_error("sandbox: the TPM and modem are not pts/0 and pts/1 but " +
                                     tpm.devicePath() + " and " + modem.path());
        }
        trustTestCa(certificates.caFile());
        provisioning.setScript(kPrimaryScope, Fake_Provisioning_Service::assigned(kDeviceId, kPrimaryHub));
        provisioning.setScript(kSecondaryScope, Fake_Provisioning_Service::assigned(kDeviceId, kSecondaryHub));
        Service_Sandbox::writeFile("/mnt/data/NeloConfig.json",
                                   json{{"iothub_endpoint_primary", kPrimaryHub},
                                        {"id_scope_primary", kPrimaryScope},
                                        {"stage_name_primary", "prod-primary"},
                                        {"iothub_endpoint_secondary", kSecondaryHub},
                                        {"id_scope_secondary", kSecondaryScope},
                                        {"stage_name_secondary", "prod-secondary"}}
                                       .dump());
        Service_Sandbox::writeFile("/opt/zem/schema.json", kOperationalSchema);
        Service_Sandbox::writeFile("/opt/zem/TwinSchema.json", kTwinSchema);
        hub.setTwin({{"desired", {{"$version", 1}}}, {"reported", json::object()}});

        modem.answer("AT+GSN\r", "\r\n867698041234567\r\n\r\nOK\r\n");
        modem.answer("AT+QCCID\r", "\r\n+QCCID: 89014103211118510720\r\n\r\nOK\r\n");
        modem.answer("AT+CFUN?\r", "\r\n+CFUN: 1\r\n\r\nOK\r\n");
        modem.answer("AT+CFUN=1\r", "\r\nOK\r\n");
        modem.answer("AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
        modem.answer("AT+CSQ\r", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
        modem.answer("AT+QCSQ\r", "\r\n+QCSQ: \"CAT-M1\",-75,-102,80,-11\r\n\r\nOK\r\n");
        modem.answer("AT+QLTS=1\r", "\r\n+QLTS: \"2026/12/12,12:00:00+00,0\"\r\n\r\nOK\r\n");
        webService.setData("/parameters",
                           {{"Telemetry",
                             {{"Wifi", "false"},
                              {"CellEnable", "true"},
                              {"TPMRegistered", "false"},
                              {"NetworkTimeUpdateInterval", "21600"},
                              {"OperationalDataUploadIntervalSeconds", "21600"},
                              {"ShadowUploadIntervalSeconds", "21600"}}},
                            {"General", {{"Serial", "SN-1001"}, {"Model", "M-7"}, {"MachineMeter", "1234"}}}});
        webService.setData("/events", {{"RecordedEvents",
                                        {{{"UUID", "ev-1"}, {"Name", "Door open"}, {"IsActive", false}},
                                         {{"UUID", "ev-2"}, {"Name", "Low oil"}, {"IsActive", false}}}}});
    }

    // The web service's POSTs to path.
    std::vector<std::string> postsTo(const std::string& path) const
    {
        std::vector<std::string> bodies;
        for (const Fake_Web_Service::Request& request : webService.posts()) {
            if (request.path == path) {
                bodies.push_back(request.body);
            }
        }
        return bodies;
    }

    Syslog_Collector syslog;
    Swtpm_Runner tpm;
    Pty_Modem modem;
    Fake_Web_Service webService;
    Test_Certificates certificates;
    Fake_Provisioning_Service provisioning;
    Broker_Runner broker;
    Hub_Harness hub;
};

// Polls condition until it holds or timeout passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The peers, shared by the phases; built once the sandbox stands.
Peers* peers = nullptr;

class ServiceSandbox : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!Service_Sandbox::inside) {
            return;
        }
        try {
            static Service_Sandbox sandbox;
            peers = new Peers();
        } catch (const std::exception& error) {
            setUpError = error.what();
        }
    }

    static void TearDownTestSuite()
    {
        if (servicePid > 0) {
            Service_Sandbox::terminate(servicePid);
        }
        delete peers;
        peers = nullptr;
    }

    void SetUp() override
    {
        if (!Service_Sandbox::inside) {
            GTEST_SKIP() << Service_Sandbox::whyNot;
        }
        ASSERT_TRUE(setUpError.empty()) << setUpError;
    }

    // The running service, started by the first phase.
    void requireService()
    {
        ASSERT_GT(servicePid, 0) << "the service did not start";
        ASSERT_EQ(kill(servicePid, 0), 0) << "the service is gone\n" << peers->syslog.dump();
    }

    static std::string setUpError;
    static pid_t servicePid;
};

std::string ServiceSandbox::setUpError;
pid_t ServiceSandbox::servicePid = -1;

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

    Syslog_Collector::Entry started;
    ASSERT_TRUE(peers->syslog.waitFor("started telemetry app, pid " + std::to_string(servicePid), started))
        << peers->syslog.dump();
    EXPECT_EQ(started.priority, LOG_INFO);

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

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The modem's identity to the parameters, the cellular link through the board
// commands, the clock set refused, and the device registered under both ID
// scopes (secondary first) before the cloud connects.
TEST_F(ServiceSandbox, BringsUpTheLinkAndRegistersTheDevice)
{
    requireService();
    EXPECT_TRUE(eventually(
        [] {
            const std::vector<std::string> received = peers->modem.received();
            return has(received, "AT+GSN\r") && has(received, "AT+QCCID\r");
        },
        30s));
    EXPECT_TRUE(eventually([] { return !peers->postsTo("/parameters/Telemetry/IMEI/update").empty(); }, 30s));
    EXPECT_TRUE(eventually([] { return has(Service_Sandbox::commands(), "sudo /usr/bin/pon vzw-QBG96"); }, 60s))
        << peers->syslog.dump();

    Syslog_Collector::Entry registered;
    ASSERT_TRUE(peers->syslog.waitFor("Registered", registered, 90s)) << peers->syslog.dump();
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
    EXPECT_TRUE(eventually([] { return has(peers->modem.received(), "AT+QLTS=1\r"); }, 30s));
    EXPECT_TRUE(peers->syslog.waitFor("could not set clock: Operation not permitted", 30s)) << peers->syslog.dump();
}

// Connected to the primary hub under the provisioned device id; the first
// pass of the main loop publishes the operational report.
TEST_F(ServiceSandbox, ConnectsAndPublishesTheFirstReport)
{
    requireService();
    EXPECT_TRUE(eventually(
        [] {
            const std::vector<std::string> connected = peers->postsTo("/parameters/Telemetry/EndpointConnected/update");
            return !connected.empty() && connected.back().find(kPrimaryHub) != std::string::npos;
        },
        60s))
        << peers->syslog.dump();
    EXPECT_GE(peers->provisioning.registrations().size(), 3u); // one more by the connection itself
    EXPECT_NE(peers->broker.log().find(kPrimaryHub + "/" + kDeviceId + "/?api-version="), std::string::npos);

    // The operational report: Base64 of the deflated report, as generated
    // from the served parameters and events.
    ASSERT_TRUE(peers->hub.waitForEvents(1, 60s)) << peers->syslog.dump();
    const Hub_Harness::Event report = peers->hub.events().front();
    EXPECT_EQ(report.message.property("version"), "v2");
    EXPECT_EQ(report.message.property("compressed"), "true");
    EXPECT_EQ(report.message.property("type"), "recorded");
    const json body = json::parse(report.message.body(), nullptr, false);
    ASSERT_TRUE(body.is_object() && body.contains("data") && body["data"].is_string()) << report.message.body();
    std::string inflated;
    ASSERT_TRUE(base64Decode(body["data"].get<std::string>(), inflated));
    Zlib_Compression zlib;
    ASSERT_EQ(zlib.decompress(inflated), 0);
    const json generated = json::parse(inflated, nullptr, false);
    EXPECT_EQ(generated.value("Serial#", ""), "SN-1001") << inflated;
    ASSERT_TRUE(generated.contains("RecordedEvents")) << inflated;
    EXPECT_EQ(generated["RecordedEvents"].size(), 2u);

    // Once delivered, its events leave the machine's web service.
    EXPECT_TRUE(eventually(
        [] {
            return !peers->postsTo("/events/ev-1/update").empty() && !peers->postsTo("/events/ev-2/update").empty();
        },
        30s))
        << peers->syslog.dump();
}

// A command response as published: the document, or {"data": "<document>"}.
json commandResponse(const Hub_Message& message)
{
    const json body = json::parse(message.body(), nullptr, false);
    if (body.is_object() && body.contains("data") && body["data"].is_string()) {
        return json::parse(body["data"].get<std::string>(), nullptr, false);
    }
    return body;
}

// The acknowledgements the hub received since the given count of events.
std::vector<json> acknowledgements(size_t from)
{
    std::vector<json> acks;
    const std::vector<Hub_Harness::Event> events = peers->hub.events();
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i].message.property("type") == "commandack" || events[i].message.properties().empty()) {
            acks.push_back(commandResponse(events[i].message));
        }
    }
    return acks;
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

// The reported documents the hub received, parsed.
std::vector<json> reportedDocuments()
{
    std::vector<json> documents;
    for (const std::string& text : peers->hub.reportedDocuments()) {
        documents.push_back(json::parse(text, nullptr, false));
    }
    return documents;
}

// The first reported document whose desired status carries version, or null.
json reportedStatusOf(int version)
{
    for (const json& document : reportedDocuments()) {
        if (document.is_object() && document.value("/desiredStatus/version"_json_pointer, -1) == version) {
            return document["desiredStatus"];
        }
    }
    return nullptr;
}

// The device twin: the full twin fetched on connecting and its desired
// version reported, the machine's twin report sent by the shadow sync, and a
// desired patch written to the machine's parameters with its status reported.
TEST_F(ServiceSandbox, KeepsTheTwinInStep)
{
    requireService();
    EXPECT_TRUE(peers->hub.waitForTwinGets(1, 30s));
    ASSERT_TRUE(eventually([] { return !reportedStatusOf(1).is_null(); }, 30s)) << peers->syslog.dump();
    EXPECT_EQ(reportedStatusOf(1).value("StatusDetail", ""), "TWIN_STATUS_DETAIL_NO_ITEMS");
    EXPECT_TRUE(eventually(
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
    ASSERT_TRUE(eventually([version] { return !reportedStatusOf(version).is_null(); }, 30s))
        << peers->syslog.dump();
    EXPECT_EQ(reportedStatusOf(version).value("StatusDetail", ""), "TWIN_STATUS_DETAIL_ALL_SUCCESS");
    const std::vector<std::string> writes =
        peers->postsTo("/parameters/Telemetry/OperationalDataUploadIntervalSeconds/update");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("300"), std::string::npos) << writes[0];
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
    json parameters = {{"Telemetry",
                        {{"Wifi", "false"},
                         {"CellEnable", "true"},
                         {"TPMRegistered", "true"},
                         {"NetworkTimeUpdateInterval", "21600"},
                         {"OperationalDataUploadIntervalSeconds", "21600"},
                         {"ShadowUploadIntervalSeconds", "21600"}}},
                       {"General", {{"Serial", "SN-1001"}, {"Model", "M-7"}, {"MachineMeter", "1234"}}}};
    peers->webService.setData("/parameters", parameters);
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
        // The rig keeps the modem's terminal open, so the exclusive use the
        // service took does not end with it as it does on the board.
        ioctl(peers->modem.slaveFd(), TIOCNXCL);
        Service_Sandbox::writeFile("/tmp/telemetry_application_state.json", stateFile(row.checkIn));
        const std::vector<std::string> commandsBefore = Service_Sandbox::commands();
        const auto chowns = std::count(commandsBefore.begin(), commandsBefore.end(), kChown);
        const size_t registrations = peers->provisioning.registrations().size();
        const int registeredBefore = peers->syslog.count("Registered");
        const int loggedBefore = peers->syslog.count(row.logged);

        ASSERT_EQ(Service_Sandbox::startService(), 0);
        std::string raw;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((servicePid = Service_Sandbox::waitForPidFile(1s, raw)) <= 0 || servicePid == previous) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        }
        ASSERT_TRUE(eventually([&] { return peers->syslog.count(row.logged) > loggedBefore; }, 90s))
            << peers->syslog.dump();
        EXPECT_EQ(peers->syslog.count("Registered"), registeredBefore + 1);
        const std::vector<std::string> commands = Service_Sandbox::commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), kChown), chowns + 1);
        // The cloud object's own (the configuration names no device id) and the connection's.
        EXPECT_EQ(peers->provisioning.registrations().size(), registrations + 2);
    }
}
