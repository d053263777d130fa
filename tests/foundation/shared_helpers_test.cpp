/*
 * Tests three shared helpers. Handoff_Lock is a lock that one thread takes and any thread may
 * release. dottedLookup and dottedString follow a dot-separated path of member names through a
 * JSON object. The JSON parse helpers refuse documents nested past kMaxJsonDepth and hand back the
 * parser's failure id, byte and message. The depth scan jsonDepthWithin is checked against
 * brackets hidden in strings and escapes. parseJsonWithinDepth must agree with running that scan
 * and then nlohmann's parser. Log_Capture lets tests read what parseJsonLogged logs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/handoff_lock.h"
#include "foundation/json_lookup.h"
#include "foundation/json_parse.h"
#include "tests/support/log_capture.h"

namespace {

TEST(HandoffLockTest, IsTakenOnceAndMayBeReleasedByAnotherThread)
{
    Handoff_Lock lock;
    EXPECT_FALSE(lock.isLocked());
    ASSERT_TRUE(lock.tryLock());
    EXPECT_FALSE(lock.tryLock());
    // Release comes from a thread other than the one that took the lock, so the lock must not
    // require its owner to unlock it.
    std::thread([&lock] { lock.unlock(); }).join();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.tryLock());
}

TEST(HandoffLockTest, OnlyOneOfManyContendersWins)
{
    Handoff_Lock lock;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Nobody unlocks during the race, so of eight tryLock calls exactly one may succeed.
        threads.emplace_back([&] { winners += lock.tryLock() ? 1 : 0; });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(winners.load(), 1);
}

TEST(DottedLookupTest, FindsNestedMembersAndRefusesWhatIsNotThere)
{
    const nlohmann::json document = nlohmann::json::parse(
        R"({"command":"TEST","metadata":{"message_UUID":"u-1","n":3},"list":[1],"":{"":"empty names"}})");
    // Splitting on dots gives "." two empty names and "" one, so both reach the empty-named
    // members. A numeric step is never treated as an array index.
    const struct {
        const char* path;
        const char* found;  // dump of the member, or null when absent
    } cases[] = {
        {"metadata.message_UUID", "\"u-1\""},
        {"metadata", R"({"message_UUID":"u-1","n":3})"},
        {"command", "\"TEST\""},
        {"metadata.missing", nullptr},
        {"command.message_UUID", nullptr},  // a step that is not an object
        {"list.0", nullptr},
        {"metadata.message_UUID.more", nullptr},
        {".", "\"empty names\""},
        {"", R"({"":"empty names"})"},
    };
    for (const auto& c : cases) {
        const nlohmann::json* member = dottedLookup(document, c.path);
        if (c.found == nullptr) {
            EXPECT_EQ(member, nullptr) << c.path;
        } else {
            // ASSERT ends the test on a null result, so the dereference below never sees null.
            ASSERT_NE(member, nullptr) << c.path;
            EXPECT_EQ(member->dump(), c.found) << c.path;
        }
    }
    EXPECT_EQ(dottedString(document, "metadata.message_UUID"), "u-1");
    // dottedString gives "" when the member exists but is not a string, here the number 3.
    EXPECT_EQ(dottedString(document, "metadata.n"), "");
    // A root that is not an object finds nothing, whatever the path.
    EXPECT_EQ(dottedLookup(nlohmann::json(5), "a"), nullptr);

    // The same lookup is used on ordered_json, so it serves both nlohmann document types.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(R"({"metadata":{"message_UUID":"u-2"}})");
    ASSERT_NE(dottedLookup(ordered, "metadata.message_UUID"), nullptr);
    EXPECT_EQ(*dottedLookup(ordered, "metadata.message_UUID"), "u-2");
}

TEST(JsonParseTest, HandsBackWhatTheParserSaid)
{
    Log_Capture log;
    nlohmann::json out = 7;
    Json_Parse_Failure failure;
    // The text ends after five characters and the parser puts the failure at byte 6. out keeps its
    // earlier value 7 when parsing fails.
    EXPECT_FALSE(parseJsonLogged("{\"a\":", out, "ctx", failure));
    EXPECT_EQ(out, 7);
    EXPECT_EQ(failure.id, 101);
    EXPECT_EQ(failure.byte, 6u);
    EXPECT_FALSE(failure.message.empty());

    // A number too large for a double is not about a position.
    failure = Json_Parse_Failure();
    // nlohmann reports an oversized number as out_of_range, which carries no position, so byte
    // stays 0.
    EXPECT_FALSE(parseJsonLogged("1e999", out, "ctx", failure));
    EXPECT_EQ(failure.id, 406);
    EXPECT_EQ(failure.byte, 0u);

    EXPECT_TRUE(parseJsonLogged("[1]", out, "ctx", failure));
    EXPECT_EQ(out, nlohmann::json::parse("[1]"));
}

TEST(JsonParse, DocumentsNestedDeeperThanTheLimitAreRefused)
{
    auto nested = [](std::size_t depth) {
        std::string text;
        // Even levels open arrays and odd levels open an object with member "a", and the closing
        // loop mirrors them. Depth 3 gives [{"a":[1]}].
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"a\":";
        text += "1";
        for (std::size_t i = depth; i > 0; --i) text += (i - 1) % 2 == 0 ? "]" : "}";
        return text;
    };
    EXPECT_TRUE(jsonDepthWithin(nested(kMaxJsonDepth)));
    EXPECT_FALSE(jsonDepthWithin(nested(kMaxJsonDepth + 1)));
    // Brackets inside strings, escaped quotes included, are not nesting; a
    // string ends at a quote after an even run of backslashes.
    const std::string deep(kMaxJsonDepth + 1, '[');
    const struct {
        std::string text;
        bool within;
    } strings[] = {
        {"[\"" + std::string(1000, '[') + "\\\"\"]", true},
        {R"(["\\"])" + deep, false},         // an escaped backslash, then the string ends
        {R"(["\\\"[)" + deep + R"("])", true}, // an escaped backslash and an escaped quote
        {R"(["a\\\\\\\\"])" + deep, false},     // eight backslashes
        {R"(")" + deep, true},                 // never closed: the parser refuses it
        {R"("x""y")" + deep, false},
    };
    // Only the first 20 characters are printed, enough to tell the cases apart without dumping the
    // deep runs.
    for (const auto& check : strings) {
        EXPECT_EQ(jsonDepthWithin(check.text), check.within) << check.text.substr(0, 20);
    }

    Log_Capture log;
    nlohmann::json out = 7;
    Json_Parse_Failure failure;
    EXPECT_TRUE(parseJsonLogged(nested(kMaxJsonDepth), out, "ctx", failure));
    out = 7;
    // 200000 levels is far past the limit, so the text is refused by depth, not by the parser. out
    // keeps 7 and the message states the limit.
    EXPECT_FALSE(parseJsonLogged(nested(200000), out, "ctx", failure));
    EXPECT_EQ(out, 7);
    EXPECT_EQ(failure.message, "nested deeper than 256 levels");
    EXPECT_TRUE(log.contains("ctx Message: nested deeper than 256 levels"));
    // This overload takes the log context from a callable, and its text "lazy" leads the logged
    // line.
    EXPECT_FALSE(parseJsonLogged(nested(200000), out, [] { return std::string("lazy"); }));
    EXPECT_TRUE(log.contains("lazy Message: nested deeper than 256 levels"));
}

// The one-pass parse accepts exactly what the depth scan and the parser accept
// together, and gives the parser's document.
TEST(JsonParse, OnePassParseAgreesWithTheDepthScanAndTheParser)
{
    auto nested = [](std::size_t depth, const char* open, const char* close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += "1";
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    const std::string texts[] = {
        R"({"a":[1,2.5,"x",true,null],"b":{"c":{}}})",
        nested(kMaxJsonDepth, "[", "]"),
        nested(kMaxJsonDepth + 1, "[", "]"),
        nested(kMaxJsonDepth, "{\"k\":", "}"),
        nested(kMaxJsonDepth + 1, "{\"k\":", "}"),
        nested(200000, "[", "]"),
        "[" + std::string(300, '[') + "]",   // too deep and never closed
        R"(["[[[[", {"]]": "}}}"}])",         // brackets inside strings
        R"({"a":1} trailing)",
        R"({"a":1e999})",                      // a number too large to hold
        "",
        "[1,]",
    };
    for (const std::string& text : texts) {
        nlohmann::json expected;
        // The expected verdict is the scan's verdict, turned false when nlohmann::json::parse
        // throws. The one-pass parse must then leave out at 7 exactly where it refuses.
        bool accepted = jsonDepthWithin(text);
        try {
            expected = accepted ? nlohmann::json::parse(text) : nullptr;
        } catch (const nlohmann::json::exception&) {
            accepted = false;
        }
        nlohmann::json out = 7;
        ASSERT_EQ(parseJsonWithinDepth(text, out), accepted) << text.substr(0, 40);
        EXPECT_EQ(out, accepted ? expected : nlohmann::json(7)) << text.substr(0, 40);
    }
    nlohmann::json out;
    // The third argument replaces the default limit: two nested arrays pass a limit of 2, and
    // three do not.
    EXPECT_TRUE(parseJsonWithinDepth("[[1]]", out, 2));
    EXPECT_FALSE(parseJsonWithinDepth("[[[1]]]", out, 2));
}

} // namespace
