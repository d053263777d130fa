/*
 * Tests Parsed_Json_Handoff, a per-thread slot through which a reader that has parsed JSON can
 * pass the parsed document together with the text it wrote. A consumer given that same text can
 * then take the document instead of parsing the text again. An Interest object opens the wish to
 * receive on the current thread. Offers made with no Interest open, or on a thread other than the
 * one holding the Interest, are not kept. take succeeds only for the exact text last offered, and
 * it empties the slot whether or not it succeeds. The later tests check that WS_Parameters offers
 * the objects and arrays it reads. They also check that Json_Scanner gives the same report and log
 * whether parts are plain texts or are read through generators during the scan.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include "foundation/curl_data_transfer.h"
#include "foundation/json_scanner.h"
#include "foundation/parsed_json_handoff.h"
#include "foundation/ws_parameters.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"

namespace {

// A part that hands out whatever its reader gives, failure texts included.
class Reading_Generator : public Report_Generator_Iface {
public:
    explicit Reading_Generator(Settings_Reader_Iface* reader) : reader_(reader) {}
    // Passes the reader's status straight through and returns its text even on failure, so failure
    // texts reach the scan as part content.
    std::string generate(int& status) override
    {
        std::string text;
        status = reader_->read(text);
        return text;
    }

private:
    Settings_Reader_Iface* reader_;
};

// Reads its resource (so its reader offers) but hands out a text of its own.
class Rewriting_Generator : public Reading_Generator {
public:
    using Reading_Generator::Reading_Generator;
    // Calling the base first still makes the reader run, and so offer its parsed document, while
    // the text returned differs; the scan must therefore not pair the offered document with this
    // text.
    std::string generate(int& status) override
    {
        Reading_Generator::generate(status);
        return R"({"General":{"Model":"rewritten"}})";
    }
};

using Logged = std::vector<std::pair<int, std::string>>;

// Reduces the captured entries to priority and message pairs, so two captures can be compared as a
// whole with one EXPECT_EQ.
Logged logged(const Log_Capture& capture)
{
    Logged lines;
    for (const Log_Capture::Entry& entry : capture.entries()) {
        lines.emplace_back(entry.priority, entry.message);
    }
    return lines;
}

const nlohmann::json kDocument = {{"a", {1, 2.5, "x"}}};

} // namespace

TEST(ParsedJsonHandoff, HoldsAnOfferOnlyUnderThisThreadsInterestAndForItsExactText)
{
    // out starts as a plain string marker, so a failed take can be seen to leave it unchanged.
    nlohmann::json out = "untouched";

    // No interest: nothing is kept.
    Parsed_Json_Handoff::offer(kDocument.dump(), nlohmann::json(kDocument));
    {
        const Parsed_Json_Handoff::Interest interest;
        EXPECT_FALSE(Parsed_Json_Handoff::take(kDocument.dump(), out));

        // Exact text only, and once; a mismatch empties the slot as well.
        Parsed_Json_Handoff::offer(kDocument.dump(), nlohmann::json(kDocument));
        // The trailing space makes the text differ by one byte. This take fails and still empties
        // the slot, so the take with the exact text just after it also fails.
        EXPECT_FALSE(Parsed_Json_Handoff::take(kDocument.dump() + " ", out));
        EXPECT_EQ(out, "untouched");
        EXPECT_FALSE(Parsed_Json_Handoff::take(kDocument.dump(), out));
        Parsed_Json_Handoff::offer(kDocument.dump(), nlohmann::json(kDocument));
        ASSERT_TRUE(Parsed_Json_Handoff::take(kDocument.dump(), out));
        EXPECT_EQ(out, kDocument);
        EXPECT_FALSE(Parsed_Json_Handoff::take(kDocument.dump(), out));

        // A nested interest's end drops what is held; the outer one still wants.
        {
            // Ending this nested Interest drops the "[1]" offer, even though the outer Interest
            // stays open and wanted() is still true.
            const Parsed_Json_Handoff::Interest nested;
            Parsed_Json_Handoff::offer("[1]", nlohmann::json::array({1}));
        }
        EXPECT_TRUE(Parsed_Json_Handoff::wanted());
        EXPECT_FALSE(Parsed_Json_Handoff::take("[1]", out));
        Parsed_Json_Handoff::offer("[2]", nlohmann::json::array({2}));
    }
    // Once the last Interest on this thread ends, wanted() is false and the "[2]" offer made just
    // before is gone, as a fresh Interest shows.
    EXPECT_FALSE(Parsed_Json_Handoff::wanted());
    {
        const Parsed_Json_Handoff::Interest interest;
        EXPECT_FALSE(Parsed_Json_Handoff::take("[2]", out));
    }

    // Another thread's interest makes this thread keep nothing, and the
    // other thread keeps its own offer.
    std::promise<void> interested;
    std::promise<void> offered;
    bool otherTook = false;
    // The two promises fix the order. The other thread opens its Interest before this thread
    // checks wanted() and offers, and it makes its own offer only after this thread's offer.
    std::thread other([&] {
        const Parsed_Json_Handoff::Interest interest;
        interested.set_value();
        offered.get_future().wait();
        Parsed_Json_Handoff::offer("[3]", nlohmann::json::array({3}));
        nlohmann::json taken;
        otherTook = Parsed_Json_Handoff::take("[3]", taken) && taken == nlohmann::json::array({3});
    });
    interested.get_future().wait();
    EXPECT_FALSE(Parsed_Json_Handoff::wanted());
    Parsed_Json_Handoff::offer("[4]", nlohmann::json::array({4}));
    offered.set_value();
    other.join();
    EXPECT_TRUE(otherTook);
    const Parsed_Json_Handoff::Interest interest;
    // out still holds kDocument from the one successful take, so no failed take since then has
    // written to it.
    EXPECT_FALSE(Parsed_Json_Handoff::take("[4]", out));
    EXPECT_EQ(out, kDocument);
}

TEST(ParsedJsonHandoff, WebServiceReaderOffersObjectsAndArraysItWroteOut)
{
    Fake_Web_Service service;
    // "Name" holds a string whose contents look like JSON. This is used to check that such a
    // string is handed out as its bare contents with nothing offered.
    service.setData("/parameters", {{"Group", {{"b", 1}, {"a", 2.5}}}, {"List", {1, "x"}}, {"Name", "{}"}});
    Curl_Data_Transfer transfer;
    WS_Parameters reader(service.host(), service.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data");
    const Parsed_Json_Handoff::Interest interest;

    for (const char* pointer : {"/data/Group", "/data/List"}) {
        SCOPED_TRACE(pointer);
        reader.setPointer(pointer);
        std::string text;
        ASSERT_EQ(reader.read(text), 0);
        nlohmann::json taken;
        ASSERT_TRUE(Parsed_Json_Handoff::take(text, taken));
        // The dump of the taken document equals the text read, so the reader writes out exactly
        // the compact dump of what it offers; nlohmann's default object orders keys, so "a" comes
        // before "b".
        EXPECT_EQ(taken.dump(), text);
    }
    // A string is handed out as its contents: nothing parsed stands for them.
    reader.setPointer("/data/Name");
    std::string text;
    ASSERT_EQ(reader.read(text), 0);
    EXPECT_EQ(text, "{}");
    nlohmann::json taken;
    EXPECT_FALSE(Parsed_Json_Handoff::take(text, taken));
}

TEST(ParsedJsonHandoff, ScanOverWebServicePartsGivesTheReportOfThePlainTexts)
{
    const Log_Capture quiet; // the readers' traces
    Fake_Web_Service service;
    nlohmann::json events = nlohmann::json::array();
    // Fifty events with integer, fractional, boolean and null members make one large array part.
    for (int i = 0; i < 50; ++i) {
        events.push_back({{"UUID", "e-" + std::to_string(i)}, {"Code", 1000 + i}, {"Value", 182.5 + i / 3.0},
                          {"IsActive", i % 2 == 0}, {"EndTime", nullptr}});
    }
    service.setData("/events", {{"RecordedEvents", events}});
    // The model string holds a non-ASCII letter, a quote, a backslash and a control character. The
    // numbers include the largest unsigned 64-bit value, a negative, a tiny double and minus zero.
    // Together they check that the written text and the handed-over document lead to the same
    // report.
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
    // notJson reads from the second service, whose non-JSON body makes this part's text unusable;
    // that part is the one the scan logs as left out.
    WS_Parameters notJson(busy.host(), busy.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data");
    // The pointer names a string member, so this part's text is the string's contents, a JSON
    // object text that the scan parses as a part of its own.
    WS_Parameters fragment(service.host(), service.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data/Fragment");
    Reading_Generator parametersPart(&parameters);
    Reading_Generator eventsPart(&eventList);
    Reading_Generator notJsonPart(&notJson);
    Reading_Generator fragmentPart(&fragment);
    // rewritingPart shares the parameters reader with parametersPart, so its read offers the
    // parameters document while it returns a different text.
    Rewriting_Generator rewritingPart(&parameters);
    const std::vector<Report_Generator_Iface*> generators = {&parametersPart, &eventsPart, &notJsonPart,
                                                             &fragmentPart, &rewritingPart};
    const std::string schema = R"({"properties":{"Serial#":{},"General":{},"Hours":{},"Big":{},)"
                               R"("Negative":{},"Tiny":{},"MinusZero":{},"RecordedEvents":{},"Connection":{}}})";

    // The same parts as plain texts, read outside any scan: nothing is handed over.
    std::vector<Report_Document> plainParts(1);
    // The first part is fixed data with a Serial# member, and both runs use it unchanged.
    plainParts[0].setData(R"({"Serial#":"S1"})");
    for (Report_Generator_Iface* generator : generators) {
        int status = 0;
        plainParts.emplace_back();
        plainParts.back().setData(generator->generate(status));
    }
    Json_Scanner scanner;
    Log_Capture plainLog;
    // expected is the report built from plain texts. The asserts show it holds the rewritten
    // model, the fragment's connection and the last event, with exactly one log line, for the part
    // that is not JSON.
    const std::string expected = scanner.scan(schema, plainParts);
    const Logged expectedLines = logged(plainLog);
    ASSERT_NE(expected.find(R"("Model":"rewritten")"), std::string::npos);
    ASSERT_NE(expected.find(R"("Connection":{"Type":"Cell"})"), std::string::npos);
    ASSERT_NE(expected.find(R"("UUID":"e-49")"), std::string::npos);
    ASSERT_EQ(expectedLines.size(), 1u);
    EXPECT_EQ(expectedLines[0].second.rfind("Report part is not JSON, left out.", 0), 0u);

    // readParts copies the fixed first part and gives the rest generators, so the scan calls them
    // itself and may take whatever they offer.
    std::vector<Report_Document> readParts(1, plainParts[0]);
    for (Report_Generator_Iface* generator : generators) {
        readParts.emplace_back();
        readParts.back().setGenerator(generator);
    }
    Log_Capture readLog;
    // An equal report and equal log lines show that taking offered documents changes neither the
    // report nor which parts are left out.
    EXPECT_EQ(scanner.scan(schema, readParts), expected);
    EXPECT_EQ(logged(readLog), expectedLines);
}
