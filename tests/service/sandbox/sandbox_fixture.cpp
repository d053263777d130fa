#include "tests/service/sandbox/sandbox_fixture.h"

#include <signal.h>
#include <syslog.h>

#include <algorithm>
#include <exception>

using nlohmann::json;
using namespace std::chrono_literals;

Sandbox_Peers* peers = nullptr;

std::string ServiceSandbox::setUpError;
pid_t ServiceSandbox::servicePid = -1;

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void ServiceSandbox::SetUpTestSuite()
{
    if (!Service_Sandbox::inside) {
        return;
    }
    try {
        static Service_Sandbox sandbox;
        peers = new Sandbox_Peers();
    } catch (const std::exception& error) {
        setUpError = error.what();
    }
}

void ServiceSandbox::TearDownTestSuite()
{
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

void ServiceSandbox::requireService()
{
    ASSERT_GT(servicePid, 0) << "the service did not start";
    ASSERT_EQ(kill(servicePid, 0), 0) << "the service is gone\n" << peers->syslog.dump();
}

void ServiceSandbox::startService()
{
    ASSERT_EQ(Service_Sandbox::startService(), 0);
    std::string raw;
    servicePid = Service_Sandbox::waitForPidFile(5s, raw);
    ASSERT_GT(servicePid, 1) << peers->syslog.dump();
    ASSERT_TRUE(peers->syslog.waitFor("started telemetry app, pid " + std::to_string(servicePid)))
        << peers->syslog.dump();
}

void ServiceSandbox::startServiceAndAwaitFirstReport()
{
    if (servicePid <= 0) {
        ASSERT_NO_FATAL_FAILURE(startService());
    }
    ASSERT_TRUE(peers->hub.waitForEvents(1, 180s)) << peers->syslog.dump();
}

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

int intAt(const json& document, const char* pointer, int fallback)
{
    const json::json_pointer at(pointer);
    return document.is_object() && document.contains(at) && document[at].is_number_integer()
               ? document[at].get<int>()
               : fallback;
}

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
        if (intAt(document, "/fotaStatus/StatusCode", -99) == statusCode) {
            return true;
        }
    }
    return false;
}
