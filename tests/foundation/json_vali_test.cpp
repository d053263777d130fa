/*
 * Tests Json_Vali, which checks a payload text against a JSON Schema text through a schema
 * library, and Schema_Validator, which pairs a schema with a validator. validate returns 0 or -1
 * and logs each violation, numbered, after naming the payload. collectErrorContexts returns the
 * number of distinct error contexts and fills a vector with them, or returns -1 when a text does
 * not parse or the schema cannot be built. Much of the file checks that looping references, very
 * long reference chains and deeply nested referenced files give a logged failure instead of a
 * crash, even on a thread with a 512 KiB stack. Referenced files are read again on each call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <pthread.h>
#include <syslog.h>

#include "foundation/json_parse.h"
#include "foundation/json_vali.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Serial# is required. MachineMeter must be a non-negative number. Each RecordedEvents item must
// be an object with a string Name and an integer Time. The tests build payloads that keep or break
// these rules.
const char* kSchema = R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "type": "object",
    "required": ["Serial#"],
    "properties": {
        "Serial#": {"type": "string"},
        "MachineMeter": {"type": "number", "minimum": 0},
        "RecordedEvents": {
            "type": "array",
            "items": {
                "type": "object",
                "required": ["Name", "Time"],
                "properties": {"Name": {"type": "string"}, "Time": {"type": "integer"}}
            }
        }
    }
})";

// Runs check on a thread of its own whose stack is stackSize bytes.
void runWithStack(std::size_t stackSize, std::function<void()> check)
{
    // The attributes only shape thread creation, so they are destroyed as soon as pthread_create
    // has returned. A failing ASSERT returns from this void helper, so a failed create skips the
    // join.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create needs. Its
    // argument is the address of check, which stays alive on this frame until the join returns.
    const auto start = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, start, &check);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Schemas whose references send the schema library's parser round the same
// references until the stack overflows, however the reference is spelt.
std::vector<std::string> selfReferencingSchemas(const Temp_Dir& dir)
{
    // The path is computed before the file is written, so the file's text can name its own
    // absolute path.
    const std::string self = dir.file("self.json");
    dir.write("self.json", R"({"$ref":"file://)" + self + R"("})");
    // write returns the file's path. The outer schema reaches the file by file URI, while the file
    // refers to itself by a bare relative name.
    const std::string relative = dir.write("relative.json", R"({"$ref":"relative.json"})");
    // Spellings covered include a fragment, an empty reference, a bare name, trailing and empty
    // pointer tokens, percent-encoding, definition loops of one and two links, and file URIs at
    // the root and under a property.
    return {
        R"({"$ref":"#"})",
        R"({"$ref":""})",
        R"({"$ref":"array"})",
        R"({"$ref":"#/"})",
        R"({"$ref":"#/definitions/a","definitions":{"a":{"$ref":"#//"}}})",
        R"({"$ref":"file://)" + self + R"("})",
        R"({"$ref":"file://)" + relative + R"("})",
        R"({"definitions":{"a":{"$ref":"#/definitions/a"}},"properties":{"x":{"$ref":"#/definitions/a"}}})",
        R"({"definitions":{"a":{"$ref":"#/definitions/b"},"b":{"$ref":"#/definitions/a"}},)"
        R"("properties":{"x":{"$ref":"#/definitions/a"}}})",
        R"({"definitions":{"a":{"$ref":"#/definitions/a/"}},"properties":{"x":{"$ref":"#/definitions/a"}}})",
        R"({"definitions":{"a b":{"$ref":"#/definitions/a%20b"}},"properties":{"x":{"$ref":"#/definitions/a b"}}})",
        R"({"definitions":{"a":{"$ref":"#/defin%69tions//a"}},"properties":{"x":{"$ref":"#/definitions/a"}}})",
        R"({"properties":{"x":{"$ref":"file://)" + self + R"("}}})",
        // No loop of references, but a scope that grows on every pass.
        R"({"id":"file:///s","properties":{"a":{"id":"y","properties":{"b":{"$ref":"#/properties/a"}}}}})",
    };
}

// Chains of references that end, but that would take the parser far deeper
// than any stack: from a property, and from the root.
std::vector<std::string> longReferenceChains()
{
    // d0 refers to d1 and so on up to d49999, which refers to d50000, a plain integer type. The
    // chain does end, but only after 50000 resolutions.
    const int links = 50000;
    nlohmann::json definitions = nlohmann::json::object();
    for (int link = 0; link < links; ++link) {
        definitions["d" + std::to_string(link)] = {{"$ref", "#/definitions/d" + std::to_string(link + 1)}};
    }
    definitions["d" + std::to_string(links)] = {{"type", "integer"}};
    nlohmann::json fromProperty = {{"definitions", definitions},
                                   {"properties", {{"x", {{"$ref", "#/definitions/d0"}}}}}};
    // Same definitions, but the chain is also entered from the root's own $ref.
    nlohmann::json fromRoot = fromProperty;
    fromRoot["$ref"] = "#/definitions/d0";
    return {fromProperty.dump(), fromRoot.dump()};
}

// inner inside levels of open, each closed by close.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, int levels)
{
    // For example, open "[", inner "1", close "]" and levels 2 give "[[1]]".
    std::string text;
    for (int level = 0; level < levels; ++level) {
        text += open;
    }
    text += inner;
    for (int level = 0; level < levels; ++level) {
        text += close;
    }
    return text;
}

} // namespace

TEST(JsonVali, ConformingPayloadPassesSilently)
{
    Log_Capture capture;
    Json_Vali vali;
    // The payload meets every rule, so the result is 0 and nothing at all is logged.
    EXPECT_EQ(vali.validate(kSchema, R"({"Serial#":"S1","MachineMeter":3,
                                         "RecordedEvents":[{"Name":"a","Time":1}]})"),
              0);
    EXPECT_TRUE(capture.entries().empty());
}

TEST(JsonVali, EachViolationIsLoggedNumberedAfterThePayload)
{
    // The payload has three faults: MachineMeter is below the minimum, Name is not a string, and
    // the required Serial# is missing. That gives at least three violations.
    const std::string payload = R"({"MachineMeter":-1,"RecordedEvents":[{"Name":5,"Time":1}]})";
    Log_Capture capture;
    Json_Vali vali;
    EXPECT_EQ(vali.validate(kSchema, payload), -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "When validating payload <" + payload + ">"));

    const std::vector<std::string> lines = capture.messagesStartingWith(LOG_ERR, "Json validation failure");
    ASSERT_GE(lines.size(), 3u);
    // The first line carries "#1" and plain "failure". Every later line says "failure cont.",
    // carries its number from 2 upward, and ends with a full stop.
    EXPECT_EQ(lines[0].rfind("Json validation failure. Error #1. Context: <root>", 0), 0u) << lines[0];
    for (size_t index = 1; index < lines.size(); ++index) {
        const std::string start = "Json validation failure cont. Error #" + std::to_string(index + 1) + ". Context: ";
        EXPECT_EQ(lines[index].rfind(start, 0), 0u) << lines[index];
        EXPECT_EQ(lines[index].back(), '.');
    }
    const auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("Context: <root>[MachineMeter]. Description: "));
    EXPECT_TRUE(logged("Context: <root>[RecordedEvents][0][Name]. Description: "));
    // A missing required member is reported at the root context, not under a member.
    EXPECT_TRUE(logged("Context: <root>. Description: "));
}

TEST(JsonVali, CollectsEachDistinctContextOnce)
{
    // Event 0 lacks a member and has a wrong type; event 2 has two wrong types.
    const std::string payload = R"({"Serial#":"S","RecordedEvents":[{"Name":1},{"Name":"b","Time":2},
                                                                    {"Name":1,"Time":"x"}]})";
    Log_Capture capture;
    Json_Vali vali;
    std::vector<std::string> contexts;
    // Returns the number of distinct contexts and fills contexts with them. Unlike validate, it
    // logs no per-violation error lines, only a debug line for each context found.
    const int count = vali.collectErrorContexts(kSchema, payload, contexts);
    ASSERT_GT(count, 0);
    EXPECT_EQ(static_cast<size_t>(count), contexts.size());

    const auto startsWith = [&](const std::string& prefix) {
        return std::any_of(contexts.begin(), contexts.end(),
                           [&](const std::string& context) { return context.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(startsWith("<root>[RecordedEvents][0]"));
    EXPECT_TRUE(startsWith("<root>[RecordedEvents][2]"));
    EXPECT_FALSE(startsWith("<root>[RecordedEvents][1]"));
    // Event 0 and event 2 each raise two errors, yet each context is listed once.
    for (size_t index = 0; index < contexts.size(); ++index) {
        EXPECT_EQ(std::count(contexts.begin(), contexts.end(), contexts[index]), 1) << contexts[index];
    }
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Found context <" + contexts[0] + ">"));
    EXPECT_TRUE(capture.messagesStartingWith(LOG_ERR, "Json validation failure").empty());

    // The vector is already filled from the first call. Its size still equals count afterwards, so
    // it is refilled, not appended to.
    EXPECT_EQ(vali.collectErrorContexts(kSchema, payload, contexts), count);
    EXPECT_EQ(contexts.size(), static_cast<size_t>(count));

    std::vector<std::string> none;
    // A conforming payload gives 0 contexts.
    EXPECT_EQ(vali.collectErrorContexts(kSchema, R"({"Serial#":"S"})", none), 0);
}

TEST(JsonVali, TextsThatAreNotJsonFailWithTheirMessages)
{
    const struct {
        const char* schema;
        const char* payload;
        std::string message;
    } cases[] = {
        {"{", "{}", "Exception when trying to parse fs schema <{>. Id: 101, At byte: "},
        {kSchema, "", "Exception when trying to parse target doc <>. Id: 101, At byte: "},
        {R"({"type":"no-such-type"})", "{}", "Exception when trying to populate schema. Message: "},
        {R"({"type":"string","pattern":"(unclosed"})", "\"text\"", "Exception when trying to"},
    };
    Json_Vali vali;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.schema);
        Log_Capture capture;
        std::vector<std::string> contexts;
        EXPECT_EQ(vali.validate(entry.schema, entry.payload), -1);
        // Both entry points give -1 for the same inputs, and a failure leaves no context behind.
        EXPECT_EQ(vali.collectErrorContexts(entry.schema, entry.payload, contexts), -1);
        EXPECT_TRUE(capture.contains(entry.message));
        EXPECT_TRUE(contexts.empty());
    }
}

TEST(JsonVali, FollowsReferencesToLocalFiles)
{
    Temp_Dir dir;
    // events.json carries its own definitions, so its internal reference has to resolve against
    // the file itself, not against the outer schema.
    const std::string events = dir.write("events.json", R"({"definitions":{"count":{"type":"integer"}},
                                                             "type":"object","required":["Count"],
                                                             "properties":{"Count":{"$ref":"#/definitions/count"}}})");
    // Events names the file by file URI and Plain by bare absolute path. Both spellings must
    // resolve.
    const std::string schema = R"({"type":"object","properties":{"Events":{"$ref":"file://)" + events +
                               R"("},"Plain":{"$ref":")" + events + R"("}}})";
    Json_Vali vali;
    EXPECT_EQ(vali.validate(schema, R"({"Events":{"Count":3},"Plain":{"Count":4}})"), 0);
    // Count has the wrong type.
    EXPECT_EQ(vali.validate(schema, R"({"Events":{"Count":"three"}})"), -1);
    // The required Count is missing.
    EXPECT_EQ(vali.validate(schema, R"({"Plain":{}})"), -1);
}

TEST(JsonVali, MissingBrokenOrTooDeepReferencedFileIsAFailureNotACrash)
{
    Temp_Dir dir;
    // The schema library builds a referenced document by recursion, a level at a time.
    const int levels = 100000;
    // The references are a missing file, a truncated one, and three files nested 100000 levels
    // deep through not, items and properties.
    const std::string references[] = {
        "file://" + dir.file("missing.json"),
        "file://" + dir.write("broken.json", "{\"type\":"),
        "file://" + dir.write("not.json", nested(R"({"not":)", "{}", "}", levels)),
        "file://" + dir.write("items.json", nested(R"({"items":)", "{}", "}", levels)),
        "file://" + dir.write("properties.json", nested(R"({"properties":{"p":)", "{}", "}}", levels)),
    };
    for (const std::string& reference : references) {
        SCOPED_TRACE(reference);
        const std::string schema = R"({"properties":{"a":{"$ref":")" + reference + R"("}}})";
        Log_Capture capture;
        Json_Vali vali;
        std::vector<std::string> contexts;
        EXPECT_EQ(vali.validate(schema, R"({"a":1})"), -1);
        EXPECT_EQ(vali.collectErrorContexts(schema, R"({"a":1})", contexts), -1);
        // Each failure logs the failed file fetch, and the population failure names the same
        // reference.
        EXPECT_TRUE(capture.has(LOG_ERR, "Failed to get json file <" + reference + ">"));
        EXPECT_TRUE(capture.has(LOG_ERR, "Exception when trying to populate schema. Message: "
                                         "Failed to fetch referenced schema document: " + reference));
    }
}

TEST(JsonVali, ReferencedFileIsBoundLikeTheSchemaText)
{
    // As deep as any text may be: anything but an integer. One level more
    // would take integers only, were it not refused.
    const std::string deepest = nested(R"({"not":)", R"({"type":"integer"})", "}", static_cast<int>(kMaxJsonDepth) - 1);
    // tooDeep wraps deepest in one more not, which goes past the depth limit.
    const std::string tooDeep = R"({"not":)" + deepest + "}";
    Temp_Dir dir;
    const auto referring = [&](const std::string& name, const std::string& text) {
        return R"({"properties":{"a":{"$ref":"file://)" + dir.write(name, text) + R"("}}})";
    };
    Json_Vali vali;
    // A referenced file is held to the same depth limit as the schema text itself, so both give
    // the same answers.
    EXPECT_EQ(vali.validate(referring("deepest.json", deepest), R"({"a":"one"})"), 0);
    EXPECT_EQ(vali.validate(referring("deepest.json", deepest), R"({"a":1})"), -1);
    EXPECT_EQ(vali.validate(referring("too-deep.json", tooDeep), R"({"a":1})"), -1);
    EXPECT_EQ(vali.validate(deepest, R"("one")"), 0);
    EXPECT_EQ(vali.validate(tooDeep, "1"), -1);
}

TEST(JsonVali, ReferencedFileThatChangesIsReadAgain)
{
    Temp_Dir dir;
    const std::string counted = R"({"type":"object","properties":{"Count":{"type":"integer"}}})";
    // write returns the file's path, and writing the same name again overwrites the file.
    const std::string events = dir.write("events.json", counted);
    const std::string schema = R"({"properties":{"Events":{"$ref":"file://)" + events + R"("}}})";
    const std::string payload = R"({"Events":{"Count":"three"}})";
    Json_Vali vali;
    EXPECT_EQ(vali.validate(schema, payload), -1);

    dir.write("events.json", R"({"type":"object","properties":{"Count":{"type":"string"}}})");
    // The changed file is read again, so a string Count now passes.
    EXPECT_EQ(vali.validate(schema, payload), 0);

    std::remove(events.c_str());
    Log_Capture capture;
    // Once the file is removed, the fetch fails and logs the file URI.
    EXPECT_EQ(vali.validate(schema, payload), -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to get json file <file://" + events + ">"));
}

TEST(JsonVali, ContextsAfterAFailedValidationAreThoseOfTheTextsAsked)
{
    const std::string first = R"({"Serial#":"S","RecordedEvents":[{"Name":1,"Time":1}]})";
    const std::string second = R"({"Serial#":"S","RecordedEvents":[{"Name":"a","Time":1},{"Time":2}]})";
    std::vector<std::string> expected;
    // A fresh validator gives the contexts an unused object reports, as a baseline.
    ASSERT_GT(Json_Vali().collectErrorContexts(kSchema, first, expected), 0);

    Json_Vali vali;
    ASSERT_EQ(vali.validate(kSchema, first), -1);
    std::vector<std::string> contexts;
    // A failed validate on the same object does not change the contexts it later reports for that
    // payload.
    EXPECT_EQ(vali.collectErrorContexts(kSchema, first, contexts), static_cast<int>(expected.size()));
    EXPECT_EQ(contexts, expected);

    // Another payload, or the same one asked again, is validated afresh.
    ASSERT_EQ(vali.validate(kSchema, first), -1);
    std::vector<std::string> others;
    ASSERT_GT(vali.collectErrorContexts(kSchema, second, others), 0);
    // second's only fault is event 1, which lacks Name. The contexts come from this payload, not
    // from first.
    EXPECT_EQ(others[0].rfind("<root>[RecordedEvents][1]", 0), 0u) << others[0];
    std::vector<std::string> again;
    EXPECT_EQ(vali.collectErrorContexts(kSchema, first, again), static_cast<int>(expected.size()));
    // An unparsable schema still gives -1 after earlier successful calls.
    EXPECT_EQ(vali.collectErrorContexts("{", first, again), -1);
}

TEST(SchemaValidator, CarriesTheSchemaWithItsValidator)
{
    Json_Vali vali;
    // The record holds both the schema text and the validator pointer, and the two can be used
    // together.
    const Schema_Validator record(kSchema, &vali);
    EXPECT_EQ(record.schema, kSchema);
    EXPECT_EQ(record.validator->validate(record.schema, R"({"Serial#":"S"})"), 0);
}

TEST(JsonVali, ReferenceThatResolvesToItselfIsAFailureNotACrash)
{
    Temp_Dir dir;
    for (const std::string& schema : selfReferencingSchemas(dir)) {
        SCOPED_TRACE(schema);
        Log_Capture capture;
        Json_Vali vali;
        std::vector<std::string> contexts;
        EXPECT_EQ(vali.validate(schema, R"({"x":1})"), -1);
        EXPECT_EQ(vali.collectErrorContexts(schema, R"({"x":1})", contexts), -1);
        // validate and collectErrorContexts each log one population failure, two in all.
        EXPECT_EQ(capture.messagesStartingWith(LOG_ERR, "Exception when trying to populate schema. Message: ").size(),
                  2u);
    }
    // A schema that refers to an enclosing one is recursion, not a loop.
    Json_Vali vali;
    // x refers back to the root, so every nested x is checked against the same rules. The inner
    // value 1 is not an object and is refused.
    const std::string tree = R"({"type":"object","properties":{"x":{"$ref":"#"}}})";
    EXPECT_EQ(vali.validate(tree, R"({"x":{"x":{}}})"), 0);
    EXPECT_EQ(vali.validate(tree, R"({"x":{"x":1}})"), -1);
}

TEST(JsonVali, ChainOfReferencesTooLongToFollowIsAFailureNotACrash)
{
    for (const std::string& schema : longReferenceChains()) {
        Log_Capture capture;
        Json_Vali vali;
        // Both chains, from a property and from the root, fail with a population message.
        EXPECT_EQ(vali.validate(schema, R"({"x":1})"), -1);
        EXPECT_TRUE(capture.contains("Exception when trying to populate schema. Message: "));
    }
}

TEST(JsonVali, EndlessReferencesAreRefusedOnAThreadWithASmallStack)
{
    // Far less stack than the parser may take on references on a large one.
    Temp_Dir dir;
    std::vector<std::string> refused = selfReferencingSchemas(dir);
    for (const std::string& chain : longReferenceChains()) {
        refused.push_back(chain);
    }
    std::vector<int> results;
    // tree starts at 1, so a thread that never reaches the last validate shows up as a failure.
    int tree = 1;
    // 512 KiB of stack. Every refused schema must still give -1 rather than overflow it, and the
    // recursive tree schema must still pass.
    runWithStack(512 * 1024, [&] {
        Json_Vali vali;
        for (const std::string& schema : refused) {
            results.push_back(vali.validate(schema, R"({"x":1})"));
        }
        tree = vali.validate(R"({"type":"object","properties":{"x":{"$ref":"#"}}})", R"({"x":{"x":{}}})");
    });
    EXPECT_EQ(results, std::vector<int>(refused.size(), -1));
    EXPECT_EQ(tree, 0);
}

TEST(JsonVali, ReferencesSpeltAnyWayTheSchemaLibraryReadsThemStillWork)
{
    Temp_Dir dir;
    // The file's root is a reference into its own definitions.
    const std::string integer = dir.write("integer.json", R"({"definitions":{"n":{"type":"integer"}},
                                                                "$ref":"#/definitions/n"})");
    const std::string wrapper = dir.write("wrapper.json", R"({"definitions":{"n":{"type":"integer"}},
                                                                "properties":{"x":{"$ref":"#/definitions/n"}}})");
    // The schema library fetches this file twice on its way from the root.
    const std::string again = dir.file("again.json");
    // again.json refers to itself with a fragment. Resolving it means fetching the file, then
    // following into #/definitions/o within it.
    dir.write("again.json", R"({"definitions":{"o":{"properties":{"x":{"type":"integer"}}}},
                                "$ref":"file://)" + again + R"(#/definitions/o"})");
    // Shared definitions "a" and "a b", both integer, for the spellings that point at them.
    const std::string integerA = R"({"definitions":{"a":{"type":"integer"},"a b":{"type":"integer"}},)";
    const struct {
        const char* name;
        std::string schema;
    } cases[] = {
        {"trailing slash", integerA + R"("properties":{"x":{"$ref":"#/definitions/a/"}}})"},
        {"empty token", integerA + R"("properties":{"x":{"$ref":"#//definitions/a"}}})"},
        {"percent-encoded", integerA + R"("properties":{"x":{"$ref":"#/definitions/a%20b"}}})"},
        {"root reference", R"({"definitions":{"a":{"type":"integer"},"o":{"properties":{"x":{"$ref":"#/definitions/a"}}}},)"
                           R"("$ref":"#/definitions/o/"})"},
        {"file, then within it", R"({"properties":{"x":{"$ref":"file://)" + integer + R"("}}})"},
        {"root reference to a file", R"({"$ref":"file://)" + wrapper + R"("})"},
        {"root reference to a file, then into it again", R"({"$ref":"file://)" + again + R"("})"},
        {"scope of an identifier", R"({"id":"file://)" + dir.path() + R"(/","properties":{"x":{"$ref":"integer.json"}}})"},
    };
    for (const auto& check : cases) {
        SCOPED_TRACE(check.name);
        Log_Capture capture;
        Json_Vali vali;
        // Every spelling must accept an integer x, refuse a string x and log no exception.
        EXPECT_EQ(vali.validate(check.schema, R"({"x":1})"), 0);
        EXPECT_EQ(vali.validate(check.schema, R"({"x":"one"})"), -1);
        EXPECT_TRUE(capture.messagesStartingWith(LOG_ERR, "Exception").empty());
    }
}

TEST(JsonVali, DocumentRefusedWithoutARecordedErrorIsNotValid)
{
    // The schema library refuses these documents without recording an error.
    const struct {
        const char* schema;
        const char* refused;
        const char* accepted; // null when the schema takes nothing
    } cases[] = {
        {R"({"propertyNames":{"maxLength":5}})", R"({"Connection":1})", R"({"Conn":1})"},
        {R"({"$ref":"#/definitions/n","definitions":{"n":{"propertyNames":{"maxLength":5}}}})",
         R"({"Connection":1})", R"({"Conn":1})"},
        {"false", "{}", nullptr},
    };
    for (const auto& check : cases) {
        SCOPED_TRACE(check.schema);
        Log_Capture capture;
        Json_Vali vali;
        EXPECT_EQ(vali.validate(check.schema, check.refused), -1);
        EXPECT_TRUE(capture.has(LOG_ERR, std::string("When validating payload <") + check.refused + ">"));
        // No error, so no context for the event filter to act on.
        std::vector<std::string> contexts;
        // With no recorded error the count is 0, whether the object has just validated or is
        // fresh.
        EXPECT_EQ(vali.collectErrorContexts(check.schema, check.refused, contexts), 0);
        EXPECT_EQ(Json_Vali().collectErrorContexts(check.schema, check.refused, contexts), 0);
        EXPECT_TRUE(contexts.empty());
        if (check.accepted != nullptr) {
            EXPECT_EQ(vali.validate(check.schema, check.accepted), 0);
        }
    }
}
