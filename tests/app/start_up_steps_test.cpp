#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/start_up_steps.h"

namespace {

using std::chrono::milliseconds;

// Records the command lines and the sleeps in one sequence.
class Recording_Board : public Command_Runner_Iface, public Sleeper_Iface {
public:
    int run(const std::string& command) override
    {
        steps.push_back(command);
        return 256; // a failing status, which the loop ignores
    }
    void sleepFor(milliseconds duration) override { steps.push_back("sleep " + std::to_string(duration.count())); }
    std::vector<std::string> steps;
};

const std::string kChown = "sudo /usr/bin/chown nelo /dev/tpm0";

} // namespace

// Every pass runs the chown and sleeps a second, also the one that succeeds
// at once; negative results repeat, 0, 1 and 2 end the loop.
TEST(StartUpSteps, RegistrationLoopRunsUntilARegistration)
{
    struct Row {
        std::vector<int> results;
        int passes;
    };
    const std::vector<Row> rows = {{{0}, 1}, {{1}, 1}, {{2}, 1}, {{-1, -1, 0}, 3}, {{-1, 2}, 2}};
    for (const Row& row : rows) {
        Recording_Board board;
        size_t next = 0;
        const int result = registerUntilDone([&] { return row.results[next++]; }, board, board);
        EXPECT_EQ(result, row.results.back());
        EXPECT_EQ(next, row.results.size());
        std::vector<std::string> expected;
        for (int pass = 0; pass < row.passes; ++pass) {
            expected.push_back(kChown);
            expected.push_back("sleep 1000");
        }
        EXPECT_EQ(board.steps, expected);
    }
}

TEST(StartUpSteps, OnlineWaitSettlesThenPollsEverySecond)
{
    Recording_Board board;
    int polls = 0;
    waitUntilOnline([&] { return ++polls > 2; }, board);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(board.steps, (std::vector<std::string>{"sleep 10000", "sleep 1000", "sleep 1000"}));

    Recording_Board online;
    waitUntilOnline([] { return true; }, online);
    EXPECT_EQ(online.steps, (std::vector<std::string>{"sleep 10000"}));
}
