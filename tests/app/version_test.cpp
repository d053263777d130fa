/*
 * Checks answerCommandLine, which takes argc/argv-style words and an output stream and returns
 * whether it answered. The first word after the program name that is -v or -h decides, and unknown
 * words before it are skipped. --help or no words return false. The second test pins the help
 * text's first line, option lines and line count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "app/version.h"

namespace {

struct Command_Line_Case {
    std::vector<const char*> words;
    bool answered;
    std::string firstLine;
};

} // namespace

TEST(CommandLine, FirstMatchingWordDecides)
{
    const std::vector<Command_Line_Case> cases = {
        {{"telemetry_app", "-v"}, true, "0.6.16.236"},
        {{"telemetry_app", "-h", "-v"}, true, "Telemetry app, version 0.6.16.236"},
        {{"telemetry_app", "-x", "-v"}, true, "0.6.16.236"},
        {{"telemetry_app", "--help"}, false, ""},
        {{"telemetry_app"}, false, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(answerCommandLine(static_cast<int>(c.words.size()), c.words.data(), out),
                  c.answered);
        const std::string text = out.str();
        // For unanswered cases the expected value is the whole text, so the check only passes when
        // the output holds no newline.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine.empty() ? text : c.firstLine);
    }
}

TEST(CommandLine, HelpListsTheOptions)
{
    const char* words[] = {"telemetry_app", "-h"};
    std::ostringstream out;
    ASSERT_TRUE(answerCommandLine(2, words, out));
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("Telemetry app, version 0.6.16.236\n", 0), 0u);
    const std::string tail = "-v  Display version information\n-h  Display this screen\n\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Version line, banner line, two option lines and the closing blank line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}
