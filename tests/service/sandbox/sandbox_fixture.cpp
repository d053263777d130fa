/*
 * Builds one sandbox, its optional delay line and its peers once per test program, and gives the
 * phases the running service and look-ups over what the peers recorded. SetUpTestSuite builds them
 * only inside the sandbox and keeps any exception's message in setUpError, which each SetUp then
 * reports. startService and startServiceAgain set servicePid, which later phases reuse and
 * TearDownTestSuite terminates before deleting peers. The look-ups parse JSON with exceptions
 * turned off, so text that is not JSON becomes a discarded value that the later is_object or
 * contains checks reject.
 */
#include "tests/service/sandbox/sandbox_fixture.h"

#include "tests/service/sandbox/sandbox_line.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <algorithm>
#include <optional>
#include <set>
#include <exception>
#include <iostream>

using nlohmann::json;
using namespace std::chrono_literals;

// Stays null outside the sandbox and when set-up threw; phases dereference it unchecked, relying
// on SetUp to skip or fail them first.
Sandbox_Peers* peers = nullptr;

// Empty unless SetUpTestSuite caught an exception, so a phase outside the sandbox is skipped
// rather than failed.
std::string ServiceSandbox::setUpError;
// Only a value above zero names a started instance; -1 means none is known to run.
pid_t ServiceSandbox::servicePid = -1;
std::chrono::steady_clock::time_point ServiceSandbox::serviceStartedAt;

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Outside the sandbox nothing is built, and SetUp skips every phase with the reason.
void ServiceSandbox::SetUpTestSuite()
{
    if (!Service_Sandbox::inside) {
        return;
    }
    try {
        // Function-local statics outlive peers, which holds a pointer to the line; they are
        // destroyed only at exit, after TearDownTestSuite deleted peers.
        static Service_Sandbox sandbox;
        static std::optional<Delay_Line> line;
        // No configured shape leaves the line empty, so peers get nullptr and use loopback
        // addresses.
        if (const auto shape = sandboxLineShape()) {
            line.emplace(*shape);
        }
        peers = new Sandbox_Peers(line ? &*line : nullptr);
    } catch (const std::exception& error) {
        // The message is kept here so that each phase's SetUp fails with it.
        setUpError = error.what();
    }
}

void ServiceSandbox::TearDownTestSuite()
{
    // Resetting to -1 keeps a later teardown from signalling the same pid again.
    if (servicePid > 0) {
        Service_Sandbox::terminate(servicePid);
        servicePid = -1;
    }
    delete peers;
    peers = nullptr;
}

void ServiceSandbox::SetUp()
{
    if (!Service_Sandbox::inside) {
        GTEST_SKIP() << Service_Sandbox::whyNot;
    }
    ASSERT_TRUE(setUpError.empty()) << setUpError;
}

void ServiceSandbox::TearDown()
{
    // peers is null when set-up threw, so the log is printed only when it exists.
    if (HasFailure() && peers != nullptr) {
        std::cout << "The service's log when the phase failed:\n" << peers->syslog.dump() << std::flush;
    }
}

void ServiceSandbox::requireService()
{
    ASSERT_GT(servicePid, 0) << "the service did not start";
    // Signal 0 sends nothing; kill returns 0 only while the process still exists.
    ASSERT_EQ(kill(servicePid, 0), 0) << "the service is gone\n" << peers->syslog.dump();
}

void ServiceSandbox::startService()
{
    // Taken before the start so the time covers the whole start-up.
    serviceStartedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(Service_Sandbox::startService(), 0);
    std::string raw;
    servicePid = Service_Sandbox::waitForPidFile(5s, raw);
    // Above 1 because the tests themselves run as pid 1 inside the sandbox, and 0 or less means no
    // pid file was read.
    ASSERT_GT(servicePid, 1) << peers->syslog.dump();
    // The start-up line must name the same pid, which ties the pid file to this instance.
    ASSERT_TRUE(peers->syslog.waitFor("started telemetry app, pid " + std::to_string(servicePid)))
        << peers->syslog.dump();
}

void ServiceSandbox::startServiceAndAwaitFirstReport()
{
    // An instance started by an earlier phase is reused; a failed start ends this phase.
    if (servicePid <= 0) {
        ASSERT_NO_FATAL_FAILURE(startService());
    }
    ASSERT_TRUE(peers->hub.waitForEvents(1, 180s)) << peers->syslog.dump();
}

void ServiceSandbox::startServiceAgain(pid_t previous)
{
    // The rig keeps the modem's terminal open, so the exclusive use the
    // service took does not end with it as it does on the board.
    ioctl(peers->modem.slaveFd(), TIOCNXCL);
    // Resets the start time, so the 10 s deadline counts from this start.
    serviceStartedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(Service_Sandbox::startService(), 0);
    std::string raw;
    const auto deadline = serviceStartedAt + 10s;
    // Each pass waits up to 1 s; a missing pid file or one still naming previous loops again until
    // the deadline assertion returns from the method.
    while ((servicePid = Service_Sandbox::waitForPidFile(1s, raw)) <= 0 || servicePid == previous) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << peers->syslog.dump();
    }
}

// Counts an event from index from onward when its type is commandack or it has no properties at
// all; commandResponse unwraps its data string.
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

std::vector<json> reportedDocuments()
{
    std::vector<json> documents;
    for (const std::string& text : peers->hub.reportedDocuments()) {
        documents.push_back(json::parse(text, nullptr, false));
    }
    return documents;
}

// Gives fallback for a missing member and also for a non-integer one:
// {"desiredStatus":{"version":"3"}} at "/desiredStatus/version" with fallback -1 gives -1.
int intAt(const json& document, const char* pointer, int fallback)
{
    const json::json_pointer at(pointer);
    return document.is_object() && document.contains(at) && document[at].is_number_integer()
               ? document[at].get<int>()
               : fallback;
}

// Documents are scanned in the order the hub received them; the -1 fallback keeps documents
// without a version from matching a real version.
json reportedStatusOf(int version)
{
    for (const json& document : reportedDocuments()) {
        if (intAt(document, "/desiredStatus/version", -1) == version) {
            return document["desiredStatus"];
        }
    }
    return nullptr;
}

bool fotaStatusReported(int statusCode)
{
    for (const json& document : reportedDocuments()) {
        // The -99 fallback keeps documents without a status code from matching.
        if (intAt(document, "/fotaStatus/StatusCode", -99) == statusCode) {
            return true;
        }
    }
    return false;
}

bool isAnswerTo(const json& ack, const std::string& uuid)
{
    // The answer to a message without a uuid carries null in its place.
    const json::json_pointer at("/metadata/message_UUID");
    // A null or non-string member never equals uuid, so answers to messages without a uuid match
    // none.
    return ack.is_object() && ack.contains(at) && ack[at] == uuid;
}

std::vector<json> answersTo(const std::string& uuid)
{
    std::vector<json> answers;
    // Starts at event 0, so answers from every instance started in this program count.
    for (const json& ack : acknowledgements(0)) {
        if (isAnswerTo(ack, uuid)) {
            answers.push_back(ack);
        }
    }
    return answers;
}

std::vector<json> finalAnswersTo(const std::string& uuid)
{
    std::vector<json> answers;
    for (const json& answer : answersTo(uuid)) {
        // isAnswerTo only passes objects, so value only has to cover a missing status; RECEIVED
        // and any other status are left out.
        const std::string status = answer.value("status", "");
        if (status == "COMMAND_STATUS_SUCCESS" || status == "COMMAND_STATUS_FAILURE") {
            answers.push_back(answer);
        }
    }
    return answers;
}

std::string uploadHoursCommand(const std::string& uuid)
{
    return json{{"metadata", {{"message_UUID", uuid}}},
                {"command", "UPLOAD_HOURS"},
                {"parameters", {{{"compression", "zlib"}, {"removeEvents", true}}}}}
        .dump();
}

json recordedEvents(const std::vector<std::string>& uuids)
{
    json events = json::array();
    for (const std::string& uuid : uuids) {
        // Each event is inactive and named after its uuid.
        events.push_back({{"UUID", uuid}, {"Name", "Event " + uuid}, {"IsActive", false}});
    }
    return {{"RecordedEvents", events}};
}

void expectNoEventLost()
{
    std::set<std::string> delivered;
    for (const Hub_Harness::Event& event : peers->hub.events()) {
        Decoded_Report report;
        // A report that does not decode is skipped, so any event it carried counts as undelivered.
        if (event.message.property("type") != "recorded" || !decodeReport(event.message, report)) {
            continue;
        }
        const json document = json::parse(report.text, nullptr, false);
        // decodeReport accepted only object documents, so a document without RecordedEvents simply
        // adds nothing.
        for (const json& recorded : document.value("RecordedEvents", json::array())) {
            delivered.insert(recorded.value("UUID", ""));
        }
    }
    const std::string prefix = "/events/";
    const std::string suffix = "/update";
    for (const Fake_Web_Service::Request& request : peers->webService.posts()) {
        const std::string& path = request.path;
        // A POST to /events/<uuid>/update is the service removing that event. The length test
        // rejects "/events//update", whose uuid would be empty.
        if (path.rfind(prefix, 0) == 0 && path.size() > prefix.size() + suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            // For "/events/ev-2/update" (19 characters), the prefix is 8 and the suffix 7, so
            // substr(8, 4) gives "ev-2".
            const std::string uuid = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
            EXPECT_EQ(delivered.count(uuid), 1u) << "event " << uuid << " was removed but no report carried it";
        }
    }
}
