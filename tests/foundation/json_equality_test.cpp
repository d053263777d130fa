/*
 * Checks that Json_Equality compares JSON texts by parsed value. Whitespace and member order are
 * ignored and 1 equals 1.0, but array order, an extra null member and a string against a number
 * all count as different. Text that fails to parse compares unequal and logs a parse failure.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "foundation/json_equality.h"
#include "tests/support/log_capture.h"

TEST(JsonEquality, ComparesByValue)
{
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {R"({"a":1,"b":[1,2]})", R"({ "b" : [1, 2], "a" : 1 })", true},
        {R"({"n":1})", R"({"n":1.0})", true},
        {R"({"a":{"x":"y"}})", R"({"a":{"x":"z"}})", false},
        {R"([1,2])", R"([2,1])", false},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
        {R"("1")", R"(1)", false},
    };
    Json_Equality equality;
    for (const auto& entry : cases) {
        // If a row fails, the trace names the pair of texts so the failing case can be found.
        SCOPED_TRACE(std::string(entry.a) + " vs " + entry.b);
        EXPECT_EQ(equality.isEqual(entry.a, entry.b), entry.equal);
    }
}

TEST(JsonEquality, TextThatIsNotJsonIsUnequalAndLogged)
{
    Log_Capture capture;
    Json_Equality equality;
    EXPECT_FALSE(equality.isEqual("{", "{"));
    // An empty text fails to parse just as a truncated object does.
    EXPECT_FALSE(equality.isEqual("{}", ""));
    EXPECT_TRUE(capture.contains("Failed to parse JSON for comparison. Id: 101"));
}
