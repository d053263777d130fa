/*
 * Checks base64Encode and base64Decode: the standard alphabet with = padding and no line breaks, a
 * round trip over large binary input, and a strict decoder that refuses malformed text and leaves
 * its output untouched when it does.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/base64.h"

namespace {

TEST(Base64Test, EncodesWithPaddingAndNoLineBreaks)
{
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        // Prefilled, so a passing decode shows that it replaces the output rather than appending
        // to it.
        std::string decoded = "unchanged";
        ASSERT_TRUE(base64Decode(c.text, decoded)) << c.text;
        EXPECT_EQ(decoded, c.bytes);
    }
}

// Larger than one internal chunk, with a length that is not a multiple of three.
TEST(Base64Test, RoundTripsLargeBinaryData)
{
    std::string bytes;
    for (int i = 0; i < 200001; ++i) {
        // Multiplying by 7, an odd number, makes the low byte cycle through all 256 values.
        bytes.push_back(static_cast<char>(i * 7 % 256));
    }
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    std::string decoded;
    ASSERT_TRUE(base64Decode(text, decoded));
    EXPECT_EQ(decoded, bytes);
}

TEST(Base64Test, RefusesMalformedTextAndLeavesTheOutputAlone)
{
    // Missing padding, inner spaces or newlines, padding in the middle, too much padding, a
    // character outside the alphabet and two padded blocks in a row must all be refused.
    const std::string malformed[] = {
        "=", "==", "Zg=", "Zg", "QU JD", "Zm9v\n", "Zm9v\nZm9v", "Zg=a", "Z===", "Zm9v====", "Zm*v", "Zg==Zg==",
    };
    for (const std::string& text : malformed) {
        std::string decoded = "unchanged";
        EXPECT_FALSE(base64Decode(text, decoded)) << text;
        EXPECT_EQ(decoded, "unchanged") << text;
    }
}

} // namespace
