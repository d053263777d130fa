// scripts/demo.sh: the shipped telemetry_app, unchanged, in the namespace
// sandbox with every peer simulated, telling a person in plain lines what
// happens as it happens. Ends after the given seconds or on Ctrl-C; pid 1 of
// the sandbox ends last, and every process started there ends with it.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/platform.h"
#include "tests/service/sandbox/sandbox_peers.h"
#include "tests/service/sandbox/service_sandbox.h"
#include "tests/support/board_programs.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

volatile sig_atomic_t stopRequested = 0;

void onStop(int)
{
    stopRequested = 1;
}

// Times printed by say are measured from this point, taken during static initialisation before
// main runs; 12.34 seconds after it prints as "[  12.3s]".
const auto kStart = std::chrono::steady_clock::now();

void say(const std::string& line)
{
    // The field is six characters wide with one decimal, so lines stay aligned until elapsed time
    // reaches 10,000 seconds.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
    std::printf("[%6.1fs] %s\n", seconds, line.c_str());
    // Flushing after each line makes it appear at once, even when stdout is a pipe and would
    // otherwise be fully buffered.
    std::fflush(stdout);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test that never scans the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

// The service's own log lines worth telling.
bool worthTelling(const Syslog_Collector::Entry& entry)
{
    // Matches are case-sensitive and only at the start of a log line; a phrase in the middle of a
    // line is not told.
    static const char* const prefixes[] = {"started telemetry app",
                                           "Registered",
                                           "Registration Information received from service",
                                           "Failure registering device",
                                           "The device client",
                                           "could not set clock",
                                           "Last app run time",
                                           "Recovered command",
                                           "Operational payload",
                                           "Forced upload",
                                           "Signal rec'd",
                                           "Power loss",
                                           "Twin doesn't match",
                                           "could not start telemetry app"};
    for (const char* prefix : prefixes) {
        if (startsWith(entry.text, prefix)) {
            return true;
        }
    }
    return false;
}

std::string describeEvent(const Hub_Message& message)
{
    const std::string type = message.property("type");
    if (type == "recorded") {
        Decoded_Report report;
        // A recorded report that fails to decode is still told, by body size, rather than dropped.
        if (!decodeReport(message, report)) {
            return "hub received a report it cannot decode (" + std::to_string(message.body().size()) + " bytes)";
        }
        return "hub received a report: " + std::to_string(report.events) + " events, " +
               std::to_string(report.plainSize) + " bytes of JSON" +
               (report.compressed ? ", sent as " + std::to_string(report.compressedSize) + " bytes compressed"
                                  : ", sent uncompressed");
    }
    // Any event that is not a recorded report is tried as a command answer; a non-object result
    // falls through to the plain byte count.
    const json response = commandResponse(message);
    if (response.is_object()) {
        return "hub received a command answer for <" +
               response.value("/metadata/message_UUID"_json_pointer, std::string("?")) +
               ">: " + response.value("status", std::string("?")) + " / " +
               response.value("StatusDetail", std::string("?"));
    }
    return "hub received an event of " + std::to_string(message.body().size()) + " bytes";
}

std::string describeReported(const std::string& text)
{
    // With exceptions off, bad JSON yields a discarded value, which fails is_object below instead
    // of throwing.
    const json document = json::parse(text, nullptr, false);
    if (!document.is_object()) {
        return "hub received a reported twin that is not JSON";
    }
    if (document.contains("desiredStatus") && document["desiredStatus"].is_object()) {
        const json& status = document["desiredStatus"];
        // A version of -1 in the output means the status carried no version field.
        return "twin: device reported desired version " + std::to_string(status.value("version", -1)) + ": " +
               status.value("StatusDetail", std::string("?"));
    }
    // size counts only the top-level keys of the document.
    return "twin: device reported its machine state (" + std::to_string(document.size()) + " groups)";
}

// What the cloud asks of the device once it is connected, seconds after the
// first report: a command, a direct method and a desired change.
struct Cloud_Script {
    // Called on every pass of the loop; each call takes at most one step, so the three actions go
    // out on separate passes. For example, a pass at 3.2 s sends the command, and a pass at 3.4 s
    // does nothing because the method waits until after 6 s.
    void step(Sandbox_Peers& peers, double secondsSinceConnected)
    {
        if (next == 0 && secondsSinceConnected > 3) {
            say("cloud -> device: command TEST <demo-1>");
            peers.hub.sendCloudMessage(R"({"metadata":{"message_UUID":"demo-1"},"command":"TEST"})", "");
            ++next;
        } else if (next == 1 && secondsSinceConnected > 6) {
            say("cloud -> device: direct method \"test\"");
            // This blocks for up to 10 seconds, and no log lines or hub events are told meanwhile;
            // they are told on the next pass.
            const auto reply = peers.hub.callMethod("test", "{}", 10s);
            say(reply ? "device -> cloud: method answer " + std::to_string(reply->status) + " " + reply->body
                      : std::string("device -> cloud: no method answer"));
            ++next;
        } else if (next == 2 && secondsSinceConnected > 9) {
            const int version =
                peers.hub.sendDesiredPatch({{"Telemetry", {{"OperationalDataUploadIntervalSeconds", 300}}}});
            say("cloud -> device: desired patch version " + std::to_string(version) +
                ": OperationalDataUploadIntervalSeconds 300");
            ++next;
        }
    }
    // Counts the steps done so far, from 0 to 3; at 3 every branch is false and step does nothing.
    int next = 0;
};

int runDemo(int seconds)
{
    // This check runs before any signal handler, sandbox or peer exists, so failing here starts
    // nothing.
    if (!Service_Sandbox::hostClockIsOutOfReach()) {
        std::cerr << "stopped: inside the sandbox the host clock could be set; nothing was started\n";
        return 1;
    }
    // Installing this handler replaces the ignore that main set for SIGINT, so in this process
    // Ctrl-C and SIGTERM only set the flag and the loop ends on its own.
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    say("building the sandbox: private user, mount, network and pid namespaces");
    // Both objects live until runDemo returns, and peers is destroyed before sandbox.
    Service_Sandbox sandbox;
    Sandbox_Peers peers;
    say("peers ready: web service localhost:8888, modem /dev/pts/1, software TPM behind /dev/tpm0, "
        "provisioning service " + std::string(platform::kProvisioningGlobalEndpoint) + ":443, hub " + kPrimaryHub +
        ":8883 (TLS, test CA as the system's)");

    say("starting telemetry_app as the board does (no argument, only PATH)");
    if (Service_Sandbox::startService() != 0) {
        say("telemetry_app did not start");
        return 1;
    }
    std::string raw;
    // A pid of 0 or less skips the capability wait, the pid line and the terminate call below.
    const pid_t service = Service_Sandbox::waitForPidFile(5s, raw);
    // The pid file comes before the change of user and capabilities.
    for (int i = 0; service > 0 && i < 50 && Service_Sandbox::processStatus(service, "CapEff") != "0000000002000000";
         ++i) {
        // The wait is at most 50 × 100 ms, about 5 seconds; after that the pid line reports
        // whatever capabilities the service has by then.
        std::this_thread::sleep_for(100ms);
    }
    if (service > 0) {
        say("telemetry_app runs as pid " + std::to_string(service) + ", user " +
            Service_Sandbox::processStatus(service, "Uid").substr(0, 4) + ", capabilities " +
            Service_Sandbox::processStatus(service, "CapEff") + " (CAP_SYS_TIME only)");
    }

    // Each counter is the index of the first entry not yet told in its list. Each pass tells only
    // the entries past it, so, as long as the lists only grow, every entry is told once.
    size_t logSeen = 0;
    size_t registrationsSeen = 0;
    size_t eventsSeen = 0;
    size_t reportedSeen = 0;
    size_t commandsSeen = 0;
    Cloud_Script cloud;
    // The zero time point means "no hub event yet"; the first hub event of any type sets it, and
    // the cloud script starts counting from there.
    std::chrono::steady_clock::time_point connectedAt{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (stopRequested == 0 && std::chrono::steady_clock::now() < deadline) {
        const std::vector<Syslog_Collector::Entry> log = peers.syslog.entries();
        for (; logSeen < log.size(); ++logSeen) {
            if (worthTelling(log[logSeen])) {
                say("service: " + log[logSeen].text);
            }
        }
        const std::vector<std::string> registrations = peers.provisioning.registrations();
        for (; registrationsSeen < registrations.size(); ++registrationsSeen) {
            say("provisioning service: registration for ID scope " + registrations[registrationsSeen]);
        }
        const std::vector<std::string> commands = Service_Sandbox::commands();
        for (; commandsSeen < commands.size(); ++commandsSeen) {
            say("board command: " + commands[commandsSeen]);
        }
        const std::vector<Hub_Harness::Event> events = peers.hub.events();
        for (; eventsSeen < events.size(); ++eventsSeen) {
            // Set only once, so later events do not move the cloud script's clock.
            if (connectedAt == std::chrono::steady_clock::time_point{}) {
                connectedAt = std::chrono::steady_clock::now();
            }
            say(describeEvent(events[eventsSeen].message));
        }
        const std::vector<std::string> reported = peers.hub.reportedDocuments();
        for (; reportedSeen < reported.size(); ++reportedSeen) {
            say(describeReported(reported[reportedSeen]));
        }
        if (connectedAt != std::chrono::steady_clock::time_point{}) {
            cloud.step(peers, std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt).count());
        }
        // A stop request is noticed only after this sleep and the rest of the current pass.
        std::this_thread::sleep_for(200ms);
    }
    say(stopRequested != 0 ? "stopping on request" : "time is up, stopping");
    if (service > 0) {
        // Only the service is stopped by pid; the other processes end when the sandbox ends, as
        // the next line tells.
        Service_Sandbox::terminate(service);
    }
    say("telemetry_app stopped; the sandbox ends with every process in it");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi returns 0 for a non-number, so an argument like "abc" gets the usage message; with no
    // argument the demo runs for 120 seconds.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    if (seconds <= 0) {
        std::cerr << "usage: " << argv[0] << " [seconds]\n";
        return 2;
    }
    if (geteuid() != 0) {
        std::cerr << "the demo runs as root: it writes the id maps of a new user namespace\n";
        return 1;
    }
    const std::string& why = whyBoardProgramsCannotRun();
    if (!why.empty()) {
        std::cerr << "the demo cannot run here: " << why << "\n";
        return 1;
    }
    // Ctrl-C reaches the whole process group: only the sandbox's pid 1 acts on it.
    signal(SIGINT, SIG_IGN);
    int status = 0;
    std::string whyNot;
    // When enter returns false with an empty reason, main returns the status that enter stored;
    // only a true return goes on to run the demo.
    if (!Service_Sandbox::enter(status, whyNot)) {
        if (!whyNot.empty()) {
            std::cerr << whyNot << "\n";
            return 1;
        }
        return status;
    }
    return runDemo(seconds);
}
