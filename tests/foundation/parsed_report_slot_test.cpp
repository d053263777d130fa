/*
 * Tests Parsed_Report_Slot, which holds one parsed document keyed by its text and gives it up
 * once, to a take with exactly that text. It also checks that Json_Scanner's scan leaves, in the
 * shared slot, the parsed form of the report it returns.
 */
#include <gtest/gtest.h>

#include "foundation/json_scanner.h"
#include "foundation/parsed_report_slot.h"

namespace {

class Fixed_Generator : public Report_Generator_Iface {
public:
    explicit Fixed_Generator(std::string text) : text_(std::move(text)) {}
    std::string generate(int&) override { return text_; }

private:
    std::string text_;
};

} // namespace

TEST(ParsedReportSlot, GivesTheDocumentOnlyForItsOwnTextAndOnlyOnce)
{
    Parsed_Report_Slot slot;
    nlohmann::json out = "untouched";
    // An empty slot fails every take and leaves out unchanged.
    EXPECT_FALSE(slot.take("{}", out));

    slot.keep(R"({"a":1})", nlohmann::json{{"a", 1}});
    EXPECT_FALSE(slot.take(R"({"a":2})", out));
    // Unlike the per-thread handoff, a take with the wrong text fails here without emptying the
    // slot, so the exact-text take below still succeeds.
    EXPECT_FALSE(slot.take(R"({"a":1} )", out));
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(slot.take(R"({"a":1})", out));
    EXPECT_EQ(out, nlohmann::json({{"a", 1}}));
    EXPECT_FALSE(slot.take(R"({"a":1})", out));

    slot.keep("[1]", nlohmann::json::array({1}));
    // A second keep replaces the first, so the "[1]" document can no longer be taken.
    slot.keep("[2]", nlohmann::json::array({2}));
    EXPECT_FALSE(slot.take("[1]", out));
    ASSERT_TRUE(slot.take("[2]", out));
    EXPECT_EQ(out, nlohmann::json::array({2}));
}

TEST(ParsedReportSlot, TheAssembledReportLeavesTheDocumentItsTextParsesTo)
{
    // The parts include the largest unsigned 64-bit value and a number in exponent form, checking
    // that the kept document dumps back to the report text byte for byte.
    Fixed_Generator first(R"({"Serial#":"S1","Connection":{"IMEI":"35"},"Hours":12.5,"Big":18446744073709551615})");
    Fixed_Generator second(R"({"Connection":{"Type":"Cell"},"Events":[{"n":-1,"x":1.0e3}]})");
    Report_Document a;
    a.setGenerator(&first);
    Report_Document b;
    b.setGenerator(&second);
    Json_Scanner scanner;
    const std::string report = scanner.scan(
        R"({"properties":{"Serial#":{},"Connection":{},"Hours":{},"Big":{},"Events":{}}})", {a, b});

    nlohmann::json kept;
    ASSERT_TRUE(Parsed_Report_Slot::shared().take(report, kept));
    EXPECT_EQ(kept, nlohmann::json::parse(report));
    EXPECT_EQ(kept.dump(), report);
}
