#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <syslog.h>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/utils/nlohmann_json_utils.hpp>
#include <valijson/validator.hpp>

#include "foundation/json_vali.h"
#include "foundation/read_json_file.h"
#include "foundation/single_pass_schema.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// A report schema as on the board: the event definitions in their own file,
// referenced from the root, whose properties the schema reader copies in.
// "Note" is defined differently in the two files, so both definitions hold.
const char* kEvents = R"({
    "required": ["RecordedEvents"],
    "properties": {
        "RecordedEvents": {
            "type": "array",
            "items": {"type": "object", "required": ["Name"],
                      "properties": {"Name": {"type": "string"}, "IsActive": {"type": "boolean"}}}
        },
        "Note": {"type": "string", "minLength": 2}
    }
})";

// The root's own "Note" allows at most four characters and the events file's needs at least two,
// so only notes of 2 to 4 characters pass both.
std::string rootSchema(const std::string& eventsPath)
{
    return R"({"type": "object", "required": ["Serial#"],
               "allOf": [{"$ref": "file://)" + eventsPath + R"("}],
               "properties": {"Serial#": {"type": "string"}, "Note": {"type": "string", "maxLength": 4}}})";
}

// The schema text the report pipeline validates with.
std::string readAsThePipelineDoes(const Temp_Dir& dir)
{
    // write returns the path of the file it wrote, which goes into the root's reference.
    const std::string events = dir.write("events.json", kEvents);
    Read_Json_File file(dir.write("schema.json", rootSchema(events)), "");
    std::string text;
    EXPECT_EQ(file.read(text), 0);
    return text;
}

// Notes each file read into paths.
File_Read_Notice noting(std::vector<std::string>& paths)
{
    // The lambda holds paths by reference, so the vector must outlive every call of the returned
    // notice.
    return [&paths](const std::string& path) { paths.push_back(path); };
}

} // namespace

TEST(SinglePassSchema, AcceptsAndRefusesWhatTheFullSchemaDoes)
{
    Temp_Dir dir;
    const std::string schema = readAsThePipelineDoes(dir);
    const struct {
        const char* payload;
        int result;
    } cases[] = {
        {R"({"Serial#":"S","RecordedEvents":[{"Name":"a","IsActive":true}],"Note":"ok"})", 0},
        {R"({"Serial#":"S","RecordedEvents":[{"Name":"a","IsActive":"maybe"}]})", -1}, // folded definition
        {R"({"Serial#":"S","RecordedEvents":[{"IsActive":true}]})", -1},               // folded, required
        {R"({"Serial#":"S"})", -1},                                     // required by the referenced file
        {R"({"Serial#":"S","RecordedEvents":[],"Note":"x"})", -1},      // the referenced file's "Note"
        {R"({"Serial#":"S","RecordedEvents":[],"Note":"toolong"})", -1}, // the root's "Note"
        {R"({"RecordedEvents":[]})", -1},                                // the root's own requirement
        {R"([1,2])", -1},
    };
    // Each refused payload is marked with the part of the schema that refuses it; a fold that lost
    // that part would return 0 for it.
    Json_Vali vali;
    for (const auto& check : cases) {
        SCOPED_TRACE(check.payload);
        EXPECT_EQ(vali.validate(schema, check.payload), check.result);
    }
}

TEST(SinglePassSchema, AFailureIsStillReportedWithEveryErrorOfTheFullSchema)
{
    Temp_Dir dir;
    const std::string schema = readAsThePipelineDoes(dir);
    // The only fault is the second event's IsActive, a number where a boolean is required.
    const std::string payload = R"({"Serial#":"S","RecordedEvents":[{"Name":"a"},{"Name":"b","IsActive":1}]})";
    Log_Capture capture;
    Json_Vali vali;
    std::vector<std::string> contexts;
    ASSERT_EQ(vali.validate(schema, payload), -1);
    // The count is 4: the bad member and each level enclosing it, listed from the innermost
    // outward.
    ASSERT_EQ(vali.collectErrorContexts(schema, payload, contexts), 4);

    // The event is checked through the root's copy and through the reference:
    // both report it, as before.
    int eventErrors = 0;
    for (const std::string& line : capture.messagesStartingWith(LOG_ERR, "Json validation failure")) {
        eventErrors += line.find("Context: <root>[RecordedEvents][1][IsActive]. ") != std::string::npos;
    }
    EXPECT_EQ(eventErrors, 2);
    EXPECT_EQ(contexts, (std::vector<std::string>{"<root>[RecordedEvents][1][IsActive]",
                                                  "<root>[RecordedEvents][1]", "<root>[RecordedEvents]",
                                                  "<root>"}));
}

TEST(SinglePassSchema, FoldsOnlyTheRepeatedPropertiesOfAPlainFileReference)
{
    Temp_Dir dir;
    const nlohmann::json schema = nlohmann::json::parse(readAsThePipelineDoes(dir));
    std::vector<std::string> filesRead;
    // noting records each file read, and the events file must be read exactly once.
    const auto folded = singlePassSchema(schema, noting(filesRead));
    ASSERT_TRUE(folded.has_value());
    EXPECT_EQ(filesRead, std::vector<std::string>{dir.file("events.json")});
    const nlohmann::json expected = {{"required", {"RecordedEvents"}},
                                     {"properties", {{"Note", {{"type", "string"}, {"minLength", 2}}}}}};
    // RecordedEvents is left out of the folded entry because the root holds the same definition.
    // Note stays because the two files define it differently.
    EXPECT_EQ((*folded)["allOf"], nlohmann::json::array({expected}));
    nlohmann::json rest = *folded;
    rest.erase("allOf");
    nlohmann::json original = schema;
    original.erase("allOf");
    // Folding must leave every member outside allOf untouched.
    EXPECT_EQ(rest, original);
}

TEST(SinglePassSchema, LeavesReferencesThatWouldNotMeanTheSameInline)
{
    Temp_Dir dir;
    // This definition equals the root's own, so every case except "nothing repeated" and "not
    // JSON" has something to fold and must be refused for another reason.
    const std::string items = R"("RecordedEvents":{"type":"array"})";
    const struct {
        const char* name;
        std::string file;     // the referenced file's text
        std::string fragment; // added to its reference
    } cases[] = {
        {"a reference inside", R"({"definitions":{"a":{"type":"array"}},"properties":{"RecordedEvents":{"$ref":"#/definitions/a"}}})", ""},
        {"an identifier", R"({"$id":"events","properties":{)" + items + "}}", ""},
        {"additional properties", R"({"additionalProperties":false,"properties":{)" + items + "}}", ""},
        {"pattern properties", R"({"patternProperties":{"^x":{}},"properties":{)" + items + "}}", ""},
        {"a fragment", R"({"properties":{)" + items + "}}", "#"},
        {"nothing repeated", R"({"properties":{"RecordedEvents":{"type":"object"}}})", ""},
        {"not JSON", R"({"properties":)", ""},
    };
    for (const auto& check : cases) {
        SCOPED_TRACE(check.name);
        const std::string path = dir.write("events.json", check.file);
        // The fragment is appended to the file URI, so "#" turns a plain file reference into one
        // with a fragment.
        const nlohmann::json schema = {{"allOf", {{{"$ref", "file://" + path + check.fragment}}}},
                                       {"properties", {{"RecordedEvents", {{"type", "array"}}}}}};
        std::vector<std::string> filesRead;
        EXPECT_FALSE(singlePassSchema(schema, noting(filesRead)).has_value());
    }
    std::vector<std::string> filesRead;
    const nlohmann::json missing = {{"allOf", {{{"$ref", "file://" + dir.file("missing.json")}}}},
                                    {"properties", {{"RecordedEvents", {{"type", "array"}}}}}};
    // A file that cannot be read stops the fold, yet the attempt to read it is still noted.
    EXPECT_FALSE(singlePassSchema(missing, noting(filesRead)).has_value());
    EXPECT_EQ(filesRead, std::vector<std::string>{dir.file("missing.json")});
}

namespace {

// valijson's answer on the full schema, with referenced files read as they are.
class Full_Schema {
public:
    // Builds valijson's schema straight from the text, fetching each referenced file through
    // fileReferencePath and loadDocument, with no folding.
    explicit Full_Schema(const std::string& text)
    {
        const nlohmann::json document = nlohmann::json::parse(text);
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        parser.populateSchema(
            valijson::adapters::NlohmannJsonAdapter(document), schema_,
            [](const std::string& uri) -> const nlohmann::json* {
                auto document = std::make_unique<nlohmann::json>();
                std::string path;
                // A URI that fileReferencePath does not turn into a path, or a file that fails to
                // load, gives the parser nullptr.
                if (!fileReferencePath(uri, path) || !valijson::utils::loadDocument(path, *document)) {
                    return nullptr;
                }
                // Ownership passes to valijson, which frees the document through the delete
                // callback below.
                return document.release();
            },
            [](const nlohmann::json* document) { delete document; });
    }

    bool accepts(const nlohmann::json& payload) const
    {
        valijson::Validator validator;
        // Passing nullptr for the results asks only for the verdict.
        return validator.validate(schema_, valijson::adapters::NlohmannJsonAdapter(payload), nullptr);
    }

private:
    valijson::Schema schema_;
};

// Random report-like documents over the members the schemas below name: each
// member mostly present and mostly well formed, so that a document often
// passes everything but the one check the folding concerns.
class Report_Generator {
public:
    // A fixed seed gives every run the same sequence of reports, so a reported difference can be
    // reproduced.
    explicit Report_Generator(unsigned seed) : random_(seed) {}

    nlohmann::json report(int depth = 2)
    {
        nlohmann::json report = nlohmann::json::object();
        if (likely()) report["Serial#"] = likely() ? nlohmann::json("S") : anyValue();
        if (likely()) report["RecordedEvents"] = likely() ? events() : anyValue();
        // random_() % 6 gives 0 to 5 characters, so some notes are too short for the events file
        // and some too long for the root.
        if (likely()) report["Note"] = likely() ? nlohmann::json(std::string(random_() % 6, 'n')) : anyValue();
        // Child only matters for the schemas below that give the root a Child property with a
        // reference.
        if (depth > 0 && likely()) report["Child"] = likely() ? this->report(depth - 1) : anyValue();
        return report;
    }

private:
    // Four times in five.
    bool likely() { return random_() % 5 != 0; }

    nlohmann::json events()
    {
        nlohmann::json events = nlohmann::json::array();
        // Zero, one or two events.
        for (unsigned count = random_() % 3; count > 0; --count) {
            nlohmann::json event = nlohmann::json::object();
            if (likely()) event["Name"] = likely() ? nlohmann::json("e") : anyValue();
            if (likely()) event["IsActive"] = likely() ? nlohmann::json(true) : anyValue();
            events.push_back(event);
        }
        return events;
    }

    // Picks one of five JSON values at random, each wrong for some member.
    nlohmann::json anyValue()
    {
        switch (random_() % 5) {
        case 0: return "text";
        case 1: return 1;
        case 2: return false;
        case 3: return nullptr;
        default: return nlohmann::json::object();
        }
    }

    std::mt19937 random_;
};

} // namespace

TEST(SinglePassSchema, AnswersAsTheFullSchemaWhereverAFoldedEntryCanBeReached)
{
    Temp_Dir dir;
    const nlohmann::json board = nlohmann::json::parse(readAsThePipelineDoes(dir));
    // Each variant points Child at some part of the schema, so the allOf entry may be reached a
    // second time through it.
    const auto withChild = [&board](const std::string& reference) {
        nlohmann::json schema = board;
        schema["properties"]["Child"] = {{"$ref", reference}};
        return schema;
    };
    nlohmann::json anyOf = board;
    // The entry moves from allOf to anyOf, and Child refers to it there.
    anyOf["anyOf"] = anyOf["allOf"];
    anyOf.erase("allOf");
    anyOf["properties"]["Child"] = {{"$ref", "#/anyOf/0"}};
    nlohmann::json rootReference = board;
    // The root itself becomes a reference to the entry.
    rootReference["$ref"] = "#/allOf/0";
    nlohmann::json throughDefinition = withChild("#/definitions/child");
    // Child reaches the entry only by way of a definition.
    throughDefinition["definitions"] = {{"child", {{"$ref", "#/allOf/0"}}}};
    nlohmann::json scoped = withChild("file:///report.json#/allOf/0");
    // With "id" set, the absolute URI in Child's reference names this same document's allOf entry.
    scoped["id"] = "file:///report.json";

    // Only variants whose Child can never land on the allOf entry may still fold. Any spelling a
    // pointer resolver might read as the entry must stop the fold, because the folded entry lacks
    // the properties it dropped.
    const struct {
        const char* name;
        nlohmann::json schema;
        bool folds; // whether a single-pass schema is still built
    } cases[] = {
        {"as on the board", board, true},
        {"recursion through the root", withChild("#"), true},
        {"a member of the root's", withChild("#/properties/Note"), true},
        {"a member checked against an entry", withChild("#/allOf/0"), false},
        {"trailing slash", withChild("#/allOf/0/"), false},
        {"empty token", withChild("#//allOf/0"), false},
        {"percent-encoded", withChild("#/all%4Ff/0"), false},
        {"leading zero", withChild("#/allOf/00"), false},
        {"any of", anyOf, false},
        {"through a definition", throughDefinition, false},
        {"within the identified document", scoped, false},
        {"the root itself a reference", rootReference, false},
    };
    for (const auto& check : cases) {
        SCOPED_TRACE(check.name);
        std::vector<std::string> filesRead;
        // Whether or not a fold happens, the 300 reports below must get the same verdict from
        // Json_Vali as from valijson on the unfolded text.
        EXPECT_EQ(singlePassSchema(check.schema, noting(filesRead)).has_value(), check.folds);

        const std::string text = check.schema.dump();
        const Full_Schema full(text);
        Json_Vali vali;
        Log_Capture capture; // the refusals' log lines
        Report_Generator generator(2024);
        int differences = 0;
        std::string first;
        for (int count = 0; count < 300; ++count) {
            const nlohmann::json report = generator.report();
            // The post-increment makes the first disagreeing report the one kept for the failure
            // message, while all differences are counted.
            if ((vali.validate(text, report.dump()) == 0) != full.accepts(report) && differences++ == 0) {
                first = report.dump();
            }
        }
        EXPECT_EQ(differences, 0) << "first: " << first;
    }
}
