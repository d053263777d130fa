/*
 * Tests Observer_Argument, which holds one value given by set() and reads it back through typed
 * getters. Each getter reports failure through a bool out-parameter and keeps an error text that
 * getError returns. The last test checks that Observable_Iface starts with result false.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "foundation/observer.h"

TEST(ObserverArgument, GetStringReturnsStoredString)
{
    Observer_Argument argument;
    argument.set(std::string("payload"));
    bool failed = true;
    EXPECT_EQ(argument.getString(failed), "payload");
    EXPECT_FALSE(failed);
    EXPECT_EQ(argument.getError(), "");
}

TEST(ObserverArgument, GetStringOnJsonFailsWithTypedError)
{
    Observer_Argument argument;
    argument.set(nlohmann::json{{"a", 1}});
    bool failed = false;
    EXPECT_EQ(argument.getString(failed), "");
    EXPECT_TRUE(failed);
    const std::string what = std::bad_any_cast().what();
    // The error text joins four parts with commas: the getter's name, the bad_any_cast message, 1
    // or 0 for whether a value was held, and the held type's name.
    EXPECT_EQ(argument.getError(),
              "getString," + what + ",1," + typeid(nlohmann::json).name());
}

TEST(ObserverArgument, EmptyValueReportsZeroAndVoid)
{
    Observer_Argument argument;
    bool failed = false;
    // Nothing was set here, so the flag part reads 0 and the type name is that of void.
    argument.getString(failed);
    EXPECT_TRUE(failed);
    const std::string what = std::bad_any_cast().what();
    EXPECT_EQ(argument.getError(), "getString," + what + ",0," + typeid(void).name());
}

TEST(ObserverArgument, SuccessfulReadClearsEarlierError)
{
    Observer_Argument argument;
    argument.set(42);
    bool failed = false;
    argument.getString(failed);
    ASSERT_TRUE(failed);
    argument.set(std::string("ok"));
    // A later successful read resets the failure flag and clears the stored error text.
    EXPECT_EQ(argument.getString(failed), "ok");
    EXPECT_FALSE(failed);
    EXPECT_EQ(argument.getError(), "");
}

TEST(ObserverArgument, GetJsonMismatchGivesArrayOfNull)
{
    Observer_Argument argument;
    argument.set(std::string("text"));
    bool failed = false;
    // On a mismatch getJson returns an array holding one null rather than a null value, so callers
    // must check the flag and not the result.
    EXPECT_EQ(argument.getJson(failed), nlohmann::json::array({nullptr}));
    EXPECT_TRUE(failed);
    EXPECT_EQ(argument.getError().rfind("getJson,", 0), 0u);

    argument.set(nlohmann::json{{"k", "v"}});
    EXPECT_EQ(argument.getJson(failed), (nlohmann::json{{"k", "v"}}));
    EXPECT_FALSE(failed);
}

TEST(ObservableIface, ResultStartsFalse)
{
    Observable_Iface subject;
    EXPECT_FALSE(subject.result);
}
