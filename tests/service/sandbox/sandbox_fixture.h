#pragma once
// What every group of sandbox phases shares: one sandbox and its peers for
// the test program, the running service, and the look-ups the phases check
// what the peers recorded with. Each group is a test program of its own
// (sandbox_test() in CMakeLists.txt), so groups run side by side.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/service/sandbox/sandbox_peers.h"
#include "tests/service/sandbox/service_sandbox.h"
#include "tests/support/eventually.h"

// Waits for what the peers record: their logs and traces are read whole, so
// they are looked at ten times a second, not more.
template <typename Condition>
bool watchFor(Condition condition, std::chrono::milliseconds timeout)
{
    return eventually(condition, timeout, std::chrono::milliseconds(100));
}

bool has(const std::vector<std::string>& lines, const std::string& line);

// The phases of one test program, in the order they are declared, sharing
// the sandbox, its peers and the running service.
class ServiceSandbox : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    // A phase that failed prints the service's log, to tell why.
    void TearDown() override;

    // The running service, started by an earlier phase.
    void requireService();
    // Starts the service as the board does and waits for its pid file and
    // its start-up line; servicePid holds it.
    void startService();
    // Starts the service unless it runs, and waits until its first
    // operational report reached the hub.
    void startServiceAndAwaitFirstReport();
    // Starts the service again once the instance previous has ended, and
    // waits for a pid file naming the new one.
    void startServiceAgain(pid_t previous);

    static std::string setUpError;
    static pid_t servicePid;
    // When the running instance was started.
    static std::chrono::steady_clock::time_point serviceStartedAt;
};

// The peers, shared by the phases; built once the sandbox stands.
extern Sandbox_Peers* peers;

// The acknowledgements the hub received since the given count of events.
std::vector<nlohmann::json> acknowledgements(size_t from);
// The reported documents the hub received, parsed.
std::vector<nlohmann::json> reportedDocuments();
// The integer at pointer in document, or fallback when there is none.
int intAt(const nlohmann::json& document, const char* pointer, int fallback);
// The first reported document whose desired status carries version, or null.
nlohmann::json reportedStatusOf(int version);
// True once a reported document carries the firmware status code.
bool fotaStatusReported(int statusCode);

// True when the acknowledgement or answer ack is for the command uuid.
bool isAnswerTo(const nlohmann::json& ack, const std::string& uuid);
// Every acknowledgement and answer the hub received for the command uuid, in order.
std::vector<nlohmann::json> answersTo(const std::string& uuid);
// The answers to uuid that end it: SUCCESS or FAILURE.
std::vector<nlohmann::json> finalAnswersTo(const std::string& uuid);
// A forced upload of the operational report, compressed, its events removed once delivered.
std::string uploadHoursCommand(const std::string& uuid);
// The machine's recorded events, as the web service serves them.
nlohmann::json recordedEvents(const std::vector<std::string>& uuids);
// No event left the machine's web service without a report the hub received
// carrying it: each removed event is named by a delivered report.
void expectNoEventLost();
