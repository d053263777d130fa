/*
 * Checks the two pattern helpers against sample inputs. ISO 8601 date-times must fill the whole
 * text, with an optional fraction and an upper-case Z, and may have a signed or five-digit year.
 * Compression names match only the exact lower-case words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_patterns.h"

TEST(CommandPatterns, Iso8601AcceptsWholeDateTimesWithOptionalFractionAndZ)
{
    struct Case {
        std::string text;
        bool matches;
    };
    // Each case pairs a text with the expected result. The rejects show the rules: the T
    // separator, month up to 12, day up to 31, hour up to 23, an upper-case Z only, no trailing
    // space, and a non-empty text.
    const Case cases[] = {
        {"2020-05-01T00:00:00Z", true},
        {"2020-05-01T00:00:00", true},
        {"2030-01-01T00:00:00.250Z", true},
        {"9999-01-01T00:00:00Z", true},
        {"-2020-05-01T00:00:00Z", true},
        {"12020-05-01T00:00:00Z", true},
        {"2020-05-01 00:00:00", false},
        {"2020-13-01T00:00:00Z", false},
        {"2020-05-32T00:00:00Z", false},
        {"2020-05-01T24:00:00Z", false},
        {"2020-05-01T00:00:00z", false},
        {"2020-05-01T00:00:00Z ", false},
        {"", false},
        // A year long enough to overflow the regex engine's recursion is refused unmatched.
        {std::string(200000, '1') + "-05-01T00:00:00Z", false},
    };
    for (const Case& c : cases) {
        // Only the first 40 characters are traced, so the 200000-character case does not flood the
        // failure output.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(command_patterns::matchesIso8601(c.text), c.matches);
    }
}

TEST(CommandPatterns, CompressionIsNoneOrZlibExactly)
{
    EXPECT_TRUE(command_patterns::matchesCompression("none"));
    EXPECT_TRUE(command_patterns::matchesCompression("zlib"));
    // The 5000-character run and "zlibzlib" show that a repeated or padded name is refused as well
    // as a case variant.
    for (const std::string& text : std::vector<std::string>{"ZLIB", "gzip", "", "none ", "zlibzlib", std::string(5000, 'z')}) {
        EXPECT_FALSE(command_patterns::matchesCompression(text)) << text.substr(0, 20);
    }
}
