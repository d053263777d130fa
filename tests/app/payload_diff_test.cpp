/*
 * Tests Payload_Diff, which compares a freshly generated report with the cached one and keeps only
 * changed top-level members, and which merges updates into the cache under a byte limit; also
 * tests the factory that shares one diff between caches. Failures return -1, log the unparsable
 * text, tagged "file" for the fresh side and "cache" for the cached side, and leave the output
 * string alone. Oversized texts are replaced by "{}" in the caller's own strings.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "app/factories.h"
#include "app/payload_diff.h"
#include "tests/support/log_capture.h"

TEST(PayloadDiff, KeepsOnlyWhatChanged)
{
    struct Case {
        const char* fresh;
        const char* cached;
        const char* expected;
    };
    // First case: "x" is equal and dropped, "y" becomes [2] because 1 also occurs in the cached
    // array, and "Serial#" is kept as an identity member; when nothing remains, as in the second
    // case, the output is the text "null".
    const Case cases[] = {
        {R"({"Serial#":"A","x":1,"y":[1,2]})", R"({"Serial#":"A","x":1,"y":[1]})",
         R"({"Serial#":"A","y":[2]})"},
        {R"({"x":1})", R"({"x":1})", "null"},
        // identity members are always kept, even when unchanged
        {R"({"BoardID":"B","CreatedDateTime":"t","x":1})",
         R"({"BoardID":"B","CreatedDateTime":"t","x":1})", R"({"BoardID":"B","CreatedDateTime":"t"})"},
        // a member the cache lacks, a changed scalar, an equal object
        {R"({"a":{"k":1},"b":2,"c":3})", R"({"a":{"k":1},"b":1})", R"({"b":2,"c":3})"},
        // array elements are compared by value, objects included
        {R"({"e":[{"id":1},{"id":2}]})", R"({"e":[{"id":2}]})", R"({"e":[{"id":1}]})"},
        // an array replacing a scalar is copied whole
        {R"({"e":[1]})", R"({"e":1})", R"({"e":[1]})"},
    };
    Payload_Diff diff(100000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fresh);
        std::string out;
        ASSERT_EQ(diff.diff(c.fresh, c.cached, out), 0);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PayloadDiff, UnparsableTextsFailWithTheirMessages)
{
    Log_Capture capture;
    Payload_Diff diff(100000);
    std::string out = "untouched";

    EXPECT_EQ(diff.diff("{bad", "{}", out), -1);
    EXPECT_TRUE(capture.contains("Failed to parse JSON file <{bad>. Id: 101, At byte: "));
    EXPECT_EQ(diff.diff("{}", "[", out), -1);
    EXPECT_TRUE(capture.contains("Failed to parse JSON cache <[>. Id: 101"));
    EXPECT_EQ(diff.diff("[1]", "{}", out), -1); // valid JSON, but not a report object
    // An exponent beyond double's range is a parse failure, not infinity; the same holds for the
    // cached text two lines below.
    EXPECT_EQ(diff.diff(R"({"x":1e999})", "{}", out), -1);
    EXPECT_TRUE(capture.contains("Failed to parse JSON file <{\"x\":1e999}>."));
    EXPECT_EQ(diff.diff("{}", R"({"x":-1E400})", out), -1);
    EXPECT_EQ(out, "untouched");
}

TEST(PayloadDiff, UpdateCacheMergesTopLevelMembersWhole)
{
    Payload_Diff diff(100000);
    std::string update = R"({"a":1,"n":{"y":2}})";
    std::string cache = R"({"a":0,"b":2,"n":{"x":1}})";
    std::string out;
    ASSERT_EQ(diff.updateCache(update, cache, out), 0);
    // Top-level members are replaced, not merged deeply: "n" loses its "x", while "b", absent from
    // the update, survives.
    EXPECT_EQ(out, R"({"a":1,"b":2,"n":{"y":2}})");
}

TEST(PayloadDiff, SizeLimitIsInclusiveAndReplacesOversizedTextsByEmptyObject)
{
    Log_Capture capture;
    const std::uint32_t limit = 100000;
    Payload_Diff diff(limit);
    // {"a":"xxx..."} padded to exactly the limit passes ...
    const std::string atLimit = R"({"a":")" + std::string(limit - 8, 'x') + R"("})";
    // The wrapper {"a":""} is 8 bytes, so limit - 8 padding bytes make the text exactly 100000
    // long, and limit - 7 make it 100001.
    ASSERT_EQ(atLimit.size(), limit);
    std::string update = atLimit;
    std::string cache = "{}";
    std::string out;
    ASSERT_EQ(diff.updateCache(update, cache, out), 0);
    EXPECT_EQ(out, atLimit);

    // ... one byte more is dropped, and the caller sees "{}" in its update.
    update = R"({"a":")" + std::string(limit - 7, 'x') + R"("})";
    cache = R"({"b":1})";
    ASSERT_EQ(diff.updateCache(update, cache, out), 0);
    // The update string is reset in place, so the cache is kept as it was and out equals it.
    EXPECT_EQ(update, "{}");
    EXPECT_EQ(out, R"({"b":1})");
    EXPECT_TRUE(capture.has(LOG_DEBUG,
                            "Cache update too large, skipping update. Update size was <100001>"));

    // An oversized cache is cleared before the merge.
    update = R"({"c":1})";
    cache = R"({"a":")" + std::string(limit - 7, 'x') + R"("})";
    ASSERT_EQ(diff.updateCache(update, cache, out), 0);
    EXPECT_EQ(cache, "{}");
    EXPECT_EQ(out, R"({"c":1})");
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Cache too large, clearing cache. Cache size was <100001>"));
}

TEST(PayloadDiff, MergedCacheOverTheLimitIsCleared)
{
    Log_Capture capture;
    Payload_Diff diff(20);
    std::string update = R"({"a":"0123456789"})"; // 18 bytes
    std::string cache = R"({"b":"0123456789"})";
    std::string out;
    // Each side is 18 bytes, under the limit of 20, but the merge
    // {"a":"0123456789","b":"0123456789"} is 1+16+1+16+1 = 35 bytes, so the new cache is cleared
    // to "{}".
    ASSERT_EQ(diff.updateCache(update, cache, out), 0);
    EXPECT_EQ(out, "{}");
    EXPECT_TRUE(
        capture.has(LOG_DEBUG, "New cache too large, clearing cache. New cache size was <35>"));
}

TEST(PayloadDiff, UpdateCacheFailsOnUnparsableTexts)
{
    Log_Capture capture;
    Payload_Diff diff(100);
    std::string update = "nope";
    std::string cache = "{}";
    std::string out;
    EXPECT_EQ(diff.updateCache(update, cache, out), -1);
    EXPECT_TRUE(capture.contains("Failed to parse JSON file <nope>"));
    update = "{}";
    cache = "{";
    EXPECT_EQ(diff.updateCache(update, cache, out), -1);
    EXPECT_TRUE(capture.contains("Failed to parse JSON cache <{>"));
}

TEST(PayloadDiff, FactoryCacheStartsEmptyOverOneSharedDiff)
{
    const Payload_Cache first = buildPayloadCache();
    const Payload_Cache second = buildPayloadCache();
    EXPECT_EQ(first.getCache(), "{}");
    ASSERT_NE(first.getDiff(), nullptr);
    // Two factory calls return independent caches that point at the same Payload_Diff object.
    EXPECT_EQ(first.getDiff(), second.getDiff());
}
