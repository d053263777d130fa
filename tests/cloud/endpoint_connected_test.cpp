/*
 * Replays table rows of link events against a fresh Endpoint_Connected for each row. It checks the
 * decision each event returns and the value each write takes when it begins. A row's steps are a
 * link coming up with a hub name, a link going down, a connect attempt being over, or the start of
 * a write. The rows pin down that whichever write begins last holds the link's current state,
 * whatever the order of acceptances, disconnects and given-up attempts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/endpoint_connected.h"

namespace {

using Decision = Endpoint_Connected::Decision;

// One event with the decision expected of it, or the beginning of a write
// with the value expected to be written.
struct Step {
    // UP and DOWN steps check the decision of linkUp and linkDown, and OVER checks attemptOver.
    // WRITE checks the string writeBegins returns instead of a decision.
    enum class Kind { UP, DOWN, OVER, WRITE } kind;
    std::string text; // UP: the hub; WRITE: the value written
    Decision expected = Decision::WRITE;
};

// Both link events expect Decision::WRITE, and no row expects anything else of them.
Step up(const std::string& hub) { return {Step::Kind::UP, hub, Decision::WRITE}; }
Step down() { return {Step::Kind::DOWN, "", Decision::WRITE}; }
Step over(Decision expected) { return {Step::Kind::OVER, "", expected}; }
// expected keeps its default here; a WRITE step compares text and never reads it.
Step write(const std::string& value) { return {Step::Kind::WRITE, value}; }

struct Row {
    const char* name;
    std::vector<Step> steps;
};

} // namespace

// Writes begin in the order they get their turn; the last one begun is the
// value the machine keeps.
TEST(Endpoint_Connected, TheLastWriteCarriesTheLinksStateInEveryOrderOfEvents)
{
    const Row rows[] = {
        {"the hub accepts the device", {up("hub-a"), write("hub-a")}},
        {"the link drops, then returns", {up("hub-a"), write("hub-a"), down(), write(""), up("hub-a"), write("hub-a")}},
        {"disconnect while the acceptance's write is under way", {up("hub-a"), write("hub-a"), down(), write("")}},
        {"the acceptance's write gets its turn after the disconnect's change",
         {up("hub-a"), down(), write(""), write("")}},
        {"a connect the hub never accepts: nothing was named", {over(Decision::NOTHING)}},
        {"a connect gives up after disconnect wrote \"\"",
         {up("hub-a"), write("hub-a"), down(), write(""), over(Decision::NOTHING)}},
        {"a failing connect that replaced an accepted client clears its hub, also while that hub's write is "
         "under way",
         {up("hub-a"), write("hub-a"), over(Decision::WRITE), write("")}},
        {"the acceptance's write has not begun when the connect gives up",
         {up("hub-a"), over(Decision::NOTHING), write("")}},
        {"a failed connect, then one the other hub accepts",
         {up("hub-a"), write("hub-a"), over(Decision::WRITE), up("hub-b"), write("hub-b"), write("hub-b")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Endpoint_Connected connected;
        int index = 0;
        for (const Step& step : row.steps) {
            // Failures name the step's position, counted from 0, under the row's name.
            SCOPED_TRACE(index++);
            switch (step.kind) {
            case Step::Kind::UP: EXPECT_EQ(connected.linkUp(step.text), step.expected); break;
            case Step::Kind::DOWN: EXPECT_EQ(connected.linkDown(), step.expected); break;
            case Step::Kind::OVER: EXPECT_EQ(connected.attemptOver(), step.expected); break;
            case Step::Kind::WRITE: EXPECT_EQ(connected.writeBegins(), step.text); break;
            }
        }
    }
}
