/*
 * Checks Connect_Interactor's reconnect logic against a scripted cloud and a recording sleeper.
 * The scripted cloud returns queued connect results and records the endpoint indexes asked for,
 * and the sleeper's pauses show the backoff waits. connectWithBackoff keeps connecting until a
 * result of 0. It moves from endpoint 0 to 1 after six failures and back after five more, each
 * wait a multiple of 5 s under a bound picked by the failure count. A result of -2 switches
 * endpoint at once. update() answers an endpoint-switch request through the Observer_Argument text
 * and the subject's result flag.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "cloud/connect_interactor.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_sleeper.h"

namespace {

// Answers connect with scripted results (0 once the script runs out) and
// records the endpoints asked for.
class Scripted_Cloud : public Connect_Cloud_Iface {
public:
    // Once the script runs out, every connect succeeds, which ends any backoff loop.
    int connect(int endpoint) override
    {
        endpoints.push_back(endpoint);
        if (results.empty()) {
            return 0;
        }
        const int result = results.front();
        results.pop_front();
        return result;
    }
    int disconnect() override
    {
        ++disconnects;
        return 0;
    }
    // loaded set to false makes the interactor treat the endpoints as single or hard-coded and
    // refuse to switch.
    bool endpointsLoaded() override { return loaded; }

    std::deque<int> results;
    std::vector<int> endpoints;
    int disconnects = 0;
    bool loaded = true;
};

// Whole seconds by integer division: a 5500 ms pause would read as 5.
std::vector<int> seconds(const std::vector<std::chrono::milliseconds>& pauses)
{
    std::vector<int> result;
    for (const auto pause : pauses) {
        result.push_back(static_cast<int>(pause.count() / 1000));
    }
    return result;
}

} // namespace

TEST(Connect_Interactor, FailuresMoveFromPrimaryToSecondaryAndBackWithGrowingRandomWaits)
{
    Scripted_Cloud cloud;
    // Fourteen failures followed by success on the fifteenth connect.
    cloud.results.assign(14, -1);
    Recording_Sleeper sleeper;
    Log_Capture capture;
    Connect_Interactor interactor(&cloud, sleeper);

    EXPECT_EQ(interactor.connectWithBackoff(), 0);
    // Six on the primary, five on the secondary, then the primary for ever.
    EXPECT_EQ(cloud.endpoints, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    const std::vector<int> waits = seconds(sleeper.pauses());
    // There is one wait per failure and none after the connect that succeeds.
    ASSERT_EQ(waits.size(), 14u);
    // Upper bound of the wait by failure count n (n mod 5 picks the range; n is held at 9 after 10).
    const int upper[] = {5, 15, 35, 75, 155, 5, 15, 35, 75, 155, 155, 155, 155, 155};
    for (std::size_t n = 0; n < waits.size(); ++n) {
        SCOPED_TRACE(n);
        // For the third failure (n = 2), the wait must be 5, 10, 15, 20, 25, 30 or 35 s.
        EXPECT_EQ(waits[n] % 5, 0);
        EXPECT_GE(waits[n], 5);
        EXPECT_LE(waits[n], upper[n]);
    }
    // The first wait is bounded by 5 both ways, so the log must show exactly 5 s, with the two
    // leading spaces.
    EXPECT_TRUE(capture.has(LOG_ERR, "  Retrying in 5s..."));
}

TEST(Connect_Interactor, UnconfiguredEndpointSwitchesAtOnce)
{
    Scripted_Cloud cloud;
    // -2 on the primary switches to the secondary without a wait. Only the two -1 failures there
    // sleep.
    cloud.results = {-2, -1, -1};
    Recording_Sleeper sleeper;
    Connect_Interactor interactor(&cloud, sleeper);
    EXPECT_EQ(interactor.connectWithBackoff(), 0);
    // n = 5 after the switch: the first wait is exactly 5 s and it stays on the secondary.
    EXPECT_EQ(cloud.endpoints, (std::vector<int>{0, 1, 1, 1}));
    ASSERT_EQ(sleeper.pauses().size(), 2u);
    EXPECT_EQ(seconds(sleeper.pauses())[0], 5);
    EXPECT_LE(seconds(sleeper.pauses())[1], 15);

    Scripted_Cloud secondaryMissing;
    // Six failures move to the secondary, where -2 sends it straight back to the primary, which
    // then succeeds. The sleeper is shared with the first interactor, so its pauses are not
    // checked here.
    secondaryMissing.results = {-1, -1, -1, -1, -1, -1, -2};
    Connect_Interactor other(&secondaryMissing, sleeper);
    EXPECT_EQ(other.connectWithBackoff(), 0);
    EXPECT_EQ(secondaryMissing.endpoints, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST(Connect_Interactor, EndpointSwitchAnswersThroughArgumentAndResult)
{
    struct Case {
        const char* name;
        bool loaded;
        std::deque<int> results;
        std::string text;
        bool switched;
        std::vector<int> endpoints;
        int disconnects;
    } cases[] = {
        {"single endpoint", false, {}, "Single endpoint or hard-coded endpoints in use, switching disabled.", false, {}, 0},
        {"switched", true, {0}, "Endpoint switch to <1> succeeded.", true, {1}, 1},
        {"failed, back to the standard logic", true, {-1, -1, 0},
         "Failed to switch endpoints, failing back to standard connection logic", false, {1, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted_Cloud cloud;
        cloud.loaded = c.loaded;
        cloud.results = c.results;
        Recording_Sleeper sleeper;
        Connect_Interactor interactor(&cloud, sleeper);
        Observable_Iface subject;
        // The flag starts as the opposite of the expected value, so the check proves update()
        // writes it.
        subject.result = !c.switched;
        Observer_Argument argument;
        interactor.update(&subject, &argument);

        bool failed = false;
        EXPECT_EQ(argument.getString(failed), c.text);
        EXPECT_EQ(subject.result, c.switched);
        // In the failed case, endpoint 1 is tried once and then the standard loop fails once on
        // endpoint 0 before connecting. The one disconnect comes before the switch attempt.
        EXPECT_EQ(cloud.endpoints, c.endpoints);
        EXPECT_EQ(cloud.disconnects, c.disconnects);
    }
    Scripted_Cloud cloud;
    // Constructed without a sleeper. Called with null subject and argument, update() still
    // switches to endpoint 1, which connects at once because the script is empty.
    Connect_Interactor interactor(&cloud);
    interactor.update(nullptr, nullptr);
    EXPECT_EQ(cloud.endpoints, (std::vector<int>{1}));
    EXPECT_EQ(interactor.disconnect(), 0);
}
