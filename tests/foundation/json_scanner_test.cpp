/*
 * Tests Json_Scanner::scan. It takes a schema text and a list of Report_Document parts, each fed
 * by a Report_Generator_Iface, merges the parts' JSON objects and keeps only the top-level members
 * named under the schema's "properties". Scripted_Generator plays the generator: it returns its
 * scripted texts in turn, counts every call, and once spent sets status to -1 and returns an empty
 * text. The tests fix the merge order, null members removing earlier values, "null" when nothing
 * is kept, the trace text logged once per scan, and how a bad schema or a bad part is handled.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "foundation/json_scanner.h"
#include "tests/support/log_capture.h"

namespace {

// Hands out its texts in turn, then empty texts.
class Scripted_Generator : public Report_Generator_Iface {
public:
    explicit Scripted_Generator(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    // status is left untouched while scripted texts remain and is set to -1 only once they run
    // out. calls counts every invocation, including the failing ones.
    std::string generate(int& status) override
    {
        ++calls;
        if (next_ < texts_.size()) {
            return texts_[next_++];
        }
        status = -1;
        return std::string();
    }
    int calls = 0;

private:
    std::vector<std::string> texts_;
    size_t next_ = 0;
};

// Binds the part to generator without generating anything yet, then returns it by value.
Report_Document partOf(Report_Generator_Iface* generator)
{
    Report_Document part;
    part.setGenerator(generator);
    return part;
}

// "Missing" is named here but appears in no part, so a named member that nothing supplies must
// leave no trace in the report.
const char* kSchema = R"({"type":"object","properties":{"Connection":{},"Serial#":{},"Missing":{}}})";

} // namespace

TEST(JsonScanner, MergesPartsAndKeepsOnlyMembersNamedByTheSchema)
{
    Scripted_Generator identity({R"({"Serial#":"S1","BoardId#":"B1"})"});
    Scripted_Generator signal({R"({"Connection":{"SignalStrengthDbm":-70,"Current":"LTE"}})"});
    Scripted_Generator modem({R"({"Connection":{"IMEI":"35","ICCID":"89","Current":"CAT-M"}})"});
    Scripted_Generator type({R"({"Connection":{"Type":"Cell"},"Other":1})"});

    Json_Scanner scanner;
    const std::string report =
        scanner.scan(kSchema, {partOf(&identity), partOf(&signal), partOf(&modem), partOf(&type)});
    // The three Connection objects merge into one with sorted keys. Current takes "CAT-M" from the
    // modem part, which comes after the signal part. BoardId# and Other are dropped because the
    // schema does not name them.
    EXPECT_EQ(report, R"({"Connection":{"Current":"CAT-M","ICCID":"89","IMEI":"35",)"
                      R"("SignalStrengthDbm":-70,"Type":"Cell"},"Serial#":"S1"})");
    // One scan asks each generator once.
    EXPECT_EQ(identity.calls, 1);
    EXPECT_EQ(type.calls, 1);
}

TEST(JsonScanner, FailedPartContributesItsEarlierTextOrNothing)
{
    Scripted_Generator once({R"({"Serial#":"first"})"});
    Scripted_Generator never({});
    Report_Document remembered = partOf(&once);
    // Generating before the scan leaves this part holding text. The scan's own call then finds the
    // script spent, yet the earlier text still reaches the report, while the never-filled part
    // adds nothing.
    remembered.generate();

    Json_Scanner scanner;
    EXPECT_EQ(scanner.scan(kSchema, {remembered, partOf(&never)}), R"({"Serial#":"first"})");
}

TEST(JsonScanner, NullMembersRemoveAndNothingMatchedGivesNull)
{
    Scripted_Generator first({R"({"Serial#":"S1"})"});
    Scripted_Generator second({R"({"Serial#":null,"Unnamed":2})"});
    Log_Capture capture;
    Json_Scanner scanner;
    EXPECT_EQ(scanner.scan(kSchema, {partOf(&first), partOf(&second)}), "null");
    ASSERT_EQ(capture.traces().size(), 1u);
    const std::string trace = capture.traces().back();
    // One trace is logged per scan, and it ends with the report size: "null" is 4 bytes.
    EXPECT_EQ(trace.substr(trace.rfind("created:::")), "created:::   4 bytes\n");
}

TEST(JsonScanner, TracesTheWalkOverTheMergedMembersAndTheReportSizeInOneText)
{
    Scripted_Generator part({R"({"B":1,"A":2})"});
    Log_Capture capture;
    Json_Scanner scanner;
    EXPECT_EQ(scanner.scan(R"({"properties":{"B":{},"C":{}}})", {partOf(&part)}), R"({"B":1})");
    // For each schema key the trace prints the key, then every merged key checked against it in
    // sorted order, then "match!" on a hit. C matches nothing. The report {"B":1} is 7 bytes.
    const std::vector<std::string> expected = {"key: B\n  key: A\n  key: B\nmatch!\n"
                                               "key: C\n  key: A\n  key: B\n"
                                               "created:::   7 bytes\n"};
    EXPECT_EQ(capture.traces(), expected);
}

TEST(JsonScanner, PartsAreLeftAsTheCallerHoldsThemAndAChangedSchemaIsReadAgain)
{
    Scripted_Generator once({R"({"Serial#":"first","B":2})", R"({"Serial#":"second","B":3})"});
    Report_Document part = partOf(&once);
    const std::vector<Report_Document> parts = {part};
    Json_Scanner scanner;
    EXPECT_EQ(scanner.scan(kSchema, parts), R"({"Serial#":"first"})");
    // The caller's part still reports no data after the scan.
    EXPECT_TRUE(parts[0].noData());
    EXPECT_EQ(parts[0].getData(), "");
    // The new schema names only B. The generator's second script supplies B as 3, and Serial# is
    // dropped.
    EXPECT_EQ(scanner.scan(R"({"properties":{"B":{}}})", parts), R"({"B":3})");
    // The generator is spent: the part contributes the nothing it holds.
    EXPECT_EQ(scanner.scan(kSchema, parts), "null");
}

TEST(JsonScanner, BadSchemaGivesAnEmptyReportAndBadPartIsLeftOut)
{
    Scripted_Generator good({R"({"Serial#":"S1"})"});
    Scripted_Generator bad({"{not json"});
    Log_Capture capture;
    Json_Scanner scanner;

    // The unparsable part is left out with a log line, and the good part still contributes.
    EXPECT_EQ(scanner.scan(kSchema, {partOf(&bad), partOf(&good)}), R"({"Serial#":"S1"})");
    EXPECT_TRUE(capture.contains("Report part is not JSON, left out. Id: 101"));

    // An empty text, a non-object and a truncated object each give an empty report, not "null".
    for (const char* schema : {"", "[1]", "{\"properties\":"}) {
        SCOPED_TRACE(schema);
        Scripted_Generator part({R"({"Serial#":"S1"})"});
        EXPECT_EQ(scanner.scan(schema, {partOf(&part)}), "");
    }
    EXPECT_TRUE(capture.has(LOG_ERR, "Report schema is not a JSON object."));
}
