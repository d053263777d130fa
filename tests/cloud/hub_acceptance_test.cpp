/*
 * Checks Hub_Acceptance, which hands out an id for each connect attempt, judges each client status
 * report by the attempt it belongs to, and says whether an attempt was accepted. Each row starts a
 * fresh object and begins, closes and reports statuses for attempts in order. It then checks
 * accepted() for the latest attempt and for every earlier one. The table holds that reports from a
 * replaced or closed attempt are ignored, and that a new attempt starts unaccepted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/hub_acceptance.h"

namespace {

using Decision = Hub_Acceptance::Decision;

// One event: a new attempt, a status of the client of attempt n (1 for the
// first begun), or the close of the open attempt; with the decision expected
// of a status.
struct Step {
    enum class Kind { BEGIN, STATUS, CLOSE } kind;
    int attempt = 0;
    bool authenticated = false;
    // Only STATUS steps read attempt, authenticated and expected; begin and close leave them at
    // their defaults.
    Decision expected = Decision::IGNORE;
};

Step begin() { return {Step::Kind::BEGIN}; }
Step close() { return {Step::Kind::CLOSE}; }
Step status(int attempt, bool authenticated, Decision expected)
{
    return {Step::Kind::STATUS, attempt, authenticated, expected};
}

struct Row {
    const char* name;
    std::vector<Step> steps;
    bool lastAccepted; // accepted() of the attempt begun last
};

} // namespace

TEST(Hub_Acceptance, OnlyTheOpenAttemptsOwnClientDecidesWhetherTheDeviceIsConnected)
{
    const Row rows[] = {
        {"the hub accepts the device", {begin(), status(1, true, Decision::CONNECTED)}, true},
        {"no status yet", {begin()}, false},
        {"refused, then accepted on a later try of the link",
         {begin(), status(1, false, Decision::DISCONNECTED), status(1, true, Decision::CONNECTED)}, true},
        {"accepted, then the link drops: connected it was",
         {begin(), status(1, true, Decision::CONNECTED), status(1, false, Decision::DISCONNECTED)}, true},
        {"the replaced client's late acceptance counts for nothing",
         {begin(), begin(), status(1, true, Decision::IGNORE)}, false},
        {"the replaced client's drop does not disconnect the new one",
         {begin(), begin(), status(2, true, Decision::CONNECTED), status(1, false, Decision::IGNORE)}, true},
        {"an acceptance after the wait gave up is ignored",
         {begin(), close(), status(1, true, Decision::IGNORE)}, false},
        {"a client closing at a disconnect reports nothing more",
         {begin(), status(1, true, Decision::CONNECTED), close(), status(1, false, Decision::IGNORE)}, false},
        {"a new attempt starts unaccepted", {begin(), status(1, true, Decision::CONNECTED), begin()}, false},
        {"no attempt open", {status(0, true, Decision::IGNORE), close(), status(0, true, Decision::IGNORE)}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Hub_Acceptance acceptance;
        // The first entry is the value 0, so attempt n in a row indexes the id returned by the
        // n-th begin. Rows name attempt 0 when nothing has begun.
        std::vector<std::uint64_t> attempts{0};
        for (const Step& step : row.steps) {
            switch (step.kind) {
            case Step::Kind::BEGIN: attempts.push_back(acceptance.begin()); break;
            case Step::Kind::CLOSE: acceptance.close(); break;
            case Step::Kind::STATUS:
                // at() throws if a row names an attempt beyond those begun.
                EXPECT_EQ(acceptance.status(attempts.at(static_cast<std::size_t>(step.attempt)), step.authenticated),
                          step.expected)
                    << "status of attempt " << step.attempt;
                break;
            }
        }
        // With no begin in the row, back() is the leading 0 entry, which the rows expect not to be
        // accepted.
        EXPECT_EQ(acceptance.accepted(attempts.back()), row.lastAccepted);
        // An attempt other than the open one is never accepted.
        for (std::size_t i = 0; i + 1 < attempts.size(); ++i) {
            EXPECT_FALSE(acceptance.accepted(attempts[i])) << "attempt " << i;
        }
    }
}
