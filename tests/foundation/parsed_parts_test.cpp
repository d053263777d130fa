// Parts handed to the report's scan already parsed, and the replies that the
// parts of one report share.

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include "foundation/curl_data_transfer.h"
#include "foundation/json_scanner.h"
#include "foundation/shared_reads.h"
#include "foundation/ws_parameters.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"

namespace {

// A part that hands out whatever its reader gives, failure texts included,
// parsed where the reader gives it so.
class Reading_Generator : public Report_Generator_Iface {
public:
    explicit Reading_Generator(Settings_Reader_Iface* reader) : reader_(reader) {}
    std::string generate(int& status) override
    {
        std::string text;
        status = reader_->read(text);
        return text;
    }
    // Passes through the reader's readParsed result, so any document the reader fills reaches the
    // scan together with the text.
    std::string generateParsed(int& status, nlohmann::json& document) override
    {
        std::string text;
        status = reader_->readParsed(text, document);
        return text;
    }

private:
    Settings_Reader_Iface* reader_;
};

// Reads its resource but hands out a text of its own.
class Rewriting_Generator : public Reading_Generator {
public:
    using Reading_Generator::Reading_Generator;
    std::string generate(int& status) override
    {
        Reading_Generator::generate(status);
        return R"({"General":{"Model":"rewritten"}})";
    }
    // Leaves the document as it came and returns the rewritten text, so the scan has only the text
    // to go by for this part.
    std::string generateParsed(int& status, nlohmann::json&) override { return generate(status); }
};

using Logged = std::vector<std::pair<int, std::string>>;

// Reduces the captured entries to priority and message pairs, so whole captures compare with one
// EXPECT_EQ.
Logged logged(const Log_Capture& capture)
{
    Logged lines;
    for (const Log_Capture::Entry& entry : capture.entries()) {
        lines.emplace_back(entry.priority, entry.message);
    }
    return lines;
}

} // namespace

// Shared_Reads keeps replies by key on the current thread while a Scope is open. A nested Scope's
// end keeps them, and only the outermost Scope's end clears them.
TEST(SharedReads, KeepsRepliesOnlyOnThisThreadUntilTheOutermostScopeEnds)
{
    const nlohmann::json reply = {{"data", {{"a", 1}}}};
    EXPECT_FALSE(Shared_Reads::active());
    {
        const Shared_Reads::Scope report;
        ASSERT_TRUE(Shared_Reads::active());
        EXPECT_EQ(Shared_Reads::find("u"), nullptr);
        // keep returns a value equal to the reply it stores, so a caller can go on using it.
        EXPECT_EQ(Shared_Reads::keep("u", nlohmann::json(reply)), reply);
        {
            // This nested Scope ends at once. The reply kept above survives because the outer
            // Scope is still open.
            const Shared_Reads::Scope nested;
        }
        ASSERT_NE(Shared_Reads::find("u"), nullptr);
        EXPECT_EQ(*Shared_Reads::find("u"), reply);
        EXPECT_EQ(Shared_Reads::find("v"), nullptr);

        bool otherSaw = true;
        // A new thread sees no open scope and no kept reply, so each thread has its own store.
        std::thread([&otherSaw] { otherSaw = Shared_Reads::active() || Shared_Reads::find("u") != nullptr; })
            .join();
        EXPECT_FALSE(otherSaw);
    }
    EXPECT_FALSE(Shared_Reads::active());
    // A Scope opened after the outermost one has ended starts with nothing kept.
    const Shared_Reads::Scope next;
    EXPECT_EQ(Shared_Reads::find("u"), nullptr);
}

// Within one scope the readers of "/parameters" share its reply; a reply that
// could not be had is not kept, and other resources are asked each time.
TEST(SharedReads, ParameterReadersOfOneScopeAskTheWebServiceOnce)
{
    const Log_Capture quiet; // the readers' traces
    // fault changes the fake service before any read. expectedGets is the number of requests to
    // path after both reads inside one scope.
    struct Case {
        const char* name;
        std::function<void(Fake_Web_Service&)> fault;
        int resource;
        const char* path;
        int expectedResult;
        const char* expectedValue;
        std::size_t expectedGets;
    };
    // Worked counts: a good parameters reply takes 1 request for both readers. An error reply is
    // kept too, so 1 request, and both readers get the "WS error" text. A body that is not JSON,
    // or a failed request, is not kept, so each reader asks again, 2 requests. Events are never
    // shared, 2 requests.
    const std::vector<Case> cases = {
        {"parameters", [](Fake_Web_Service&) {}, WS_RESOURCE_PARAMETERS, "/parameters", 0, "SN-1", 1},
        {"an error reply", [](Fake_Web_Service& s) { s.replyWithError("busy"); }, WS_RESOURCE_PARAMETERS,
         "/parameters", -1, "WS error: \"busy\"", 1},
        {"not JSON", [](Fake_Web_Service& s) { s.replyWithBody("<html>"); }, WS_RESOURCE_PARAMETERS,
         "/parameters", -1, "Caught json::parse_error", 2},
        {"a failed request", [](Fake_Web_Service& s) { s.failRequestsTo("/parameters"); },
         WS_RESOURCE_PARAMETERS, "/parameters", 18, nullptr, 2},
        {"events", [](Fake_Web_Service&) {}, WS_RESOURCE_EVENTS, "/events", 0, "SN-1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Web_Service service;
        service.setData(c.path, {{"General", {{"Serial", "SN-1"}}}});
        c.fault(service);
        Curl_Data_Transfer transfer;
        // The two readers start with different pointers to the same resource, so sharing goes by
        // resource rather than by pointer. The second is set to the first's pointer before reading
        // so the values can be compared.
        WS_Parameters first(service.host(), service.port(), &transfer, c.resource, "/data/General/Serial");
        WS_Parameters second(service.host(), service.port(), &transfer, c.resource, "/data/General");
        {
            const Shared_Reads::Scope report;
            std::string value;
            EXPECT_EQ(first.read(value), c.expectedResult);
            if (c.expectedValue != nullptr) {
                EXPECT_EQ(value, c.expectedValue);
            }
            second.setPointer("/data/General/Serial");
            std::string again;
            EXPECT_EQ(second.read(again), c.expectedResult);
            // Even on failure both readers give the same value text and result.
            EXPECT_EQ(again, value);
            EXPECT_EQ(service.getsOf(c.path), c.expectedGets);
        }
        // The next scope asks again.
        std::string value;
        // After the scope ends a read makes exactly one more request in every case.
        first.read(value);
        EXPECT_EQ(service.getsOf(c.path), c.expectedGets + 1);
    }
}

TEST(ParsedParts, WebServiceReaderGivesObjectsAndArraysParsed)
{
    Fake_Web_Service service;
    service.setData("/parameters", {{"Group", {{"b", 1}, {"a", 2.5}}}, {"List", {1, "x"}}, {"Name", "{}"},
                                    {"Number", 7}});
    Curl_Data_Transfer transfer;
    WS_Parameters reader(service.host(), service.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data");

    // For an object or array, readParsed empties the value text and fills the document, whose dump
    // matches what read gives as text.
    for (const char* pointer : {"/data/Group", "/data/List"}) {
        SCOPED_TRACE(pointer);
        reader.setPointer(pointer);
        std::string text;
        ASSERT_EQ(reader.read(text), 0);
        // The "untouched" marker shows that readParsed writes an empty string rather than leaving
        // the value alone.
        std::string value = "untouched";
        nlohmann::json document;
        ASSERT_EQ(reader.readParsed(value, document), 0);
        EXPECT_EQ(value, "");
        EXPECT_EQ(document.dump(), text);
    }
    // A string is handed out as its contents, a number as its text.
    for (const auto& [pointer, expected] : {std::pair{"/data/Name", "{}"}, std::pair{"/data/Number", "7"}}) {
        SCOPED_TRACE(pointer);
        reader.setPointer(pointer);
        std::string value;
        nlohmann::json document;
        ASSERT_EQ(reader.readParsed(value, document), 0);
        EXPECT_EQ(value, expected);
        EXPECT_TRUE(document.is_null());
    }
}

TEST(ParsedParts, ScanOverWebServicePartsGivesTheReportOfThePlainTexts)
{
    const Log_Capture quiet; // the readers' traces
    Fake_Web_Service service;
    nlohmann::json events = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) {
        events.push_back({{"UUID", "e-" + std::to_string(i)}, {"Code", 1000 + i}, {"Value", 182.5 + i / 3.0},
                          {"IsActive", i % 2 == 0}, {"EndTime", nullptr}});
    }
    service.setData("/events", {{"RecordedEvents", events}});
    service.setData("/parameters", {{"General", {{"Serial", "SN-1"}, {"Model", "ZX\u00fc\"\\\u0001"}}},
                                    {"Hours", 15234.5},
                                    {"Big", 18446744073709551615ull},
                                    {"Negative", -7},
                                    {"Tiny", 1e-300},
                                    {"MinusZero", -0.0},
                                    {"Fragment", R"({"Connection":{"Type":"Cell"}})"}});
    Fake_Web_Service busy; // answers with a body that is not JSON
    busy.replyWithBody("<html>busy</html>");

    Curl_Data_Transfer transfer;
    WS_Parameters parameters(service.host(), service.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data");
    WS_Parameters eventList(service.host(), service.port(), &transfer, WS_RESOURCE_EVENTS, "/data");
    // notJson reads from a second service, so its requests do not count in service.getsOf, and its
    // failed reply is kept apart from the good one.
    WS_Parameters notJson(busy.host(), busy.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data");
    WS_Parameters fragment(service.host(), service.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data/Fragment");
    Reading_Generator parametersPart(&parameters);
    Reading_Generator eventsPart(&eventList);
    Reading_Generator notJsonPart(&notJson);
    Reading_Generator fragmentPart(&fragment);
    // rewritingPart shares the parameters reader, so it is one of the three parameter readers that
    // the scan's shared reply serves.
    Rewriting_Generator rewritingPart(&parameters);
    const std::vector<Report_Generator_Iface*> generators = {&parametersPart, &eventsPart, &notJsonPart,
                                                             &fragmentPart, &rewritingPart};
    const std::string schema = R"({"properties":{"Serial#":{},"General":{},"Hours":{},"Big":{},)"
                               R"("Negative":{},"Tiny":{},"MinusZero":{},"RecordedEvents":{},"Connection":{}}})";

    // The same parts as plain texts, read outside any scan: nothing is handed
    // over parsed and every reader asks on its own.
    std::vector<Report_Document> plainParts(1);
    plainParts[0].setData(R"({"Serial#":"S1"})");
    // These reads happen outside any scope, so every parameter reader makes its own request and
    // nothing is shared.
    for (Report_Generator_Iface* generator : generators) {
        int status = 0;
        plainParts.emplace_back();
        plainParts.back().setData(generator->generate(status));
    }
    Json_Scanner scanner;
    Log_Capture plainLog;
    const std::string expected = scanner.scan(schema, plainParts);
    const Logged expectedLines = logged(plainLog);
    ASSERT_NE(expected.find(R"("Model":"rewritten")"), std::string::npos);
    ASSERT_NE(expected.find(R"("Connection":{"Type":"Cell"})"), std::string::npos);
    ASSERT_NE(expected.find(R"("UUID":"e-49")"), std::string::npos);
    ASSERT_EQ(expectedLines.size(), 1u);
    EXPECT_EQ(expectedLines[0].second.rfind("Report part is not JSON, left out.", 0), 0u);

    std::vector<Report_Document> readParts(1, plainParts[0]);
    for (Report_Generator_Iface* generator : generators) {
        readParts.emplace_back();
        readParts.back().setGenerator(generator);
    }
    // A snapshot of the count, so the check below counts only the requests made during the scan.
    const std::size_t parameterGets = service.getsOf("/parameters");
    Log_Capture readLog;
    // The same report and log, with a single new parameters request, show that the scan opens a
    // Scope around its parts and feeds parsed documents through generateParsed without changing
    // the result.
    EXPECT_EQ(scanner.scan(schema, readParts), expected);
    EXPECT_EQ(logged(readLog), expectedLines);
    // The three parameter readers of the scan share one reply.
    EXPECT_EQ(service.getsOf("/parameters"), parameterGets + 1);
}
