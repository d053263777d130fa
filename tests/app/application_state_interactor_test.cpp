/*
 * Tests the application state interactor's run-time check in two ways. The first uses a stub store
 * that reports a fixed previous run length and counts discards. The second uses the real state
 * manager, reading a state file written into a temporary directory. Each table row pairs an input
 * with whether runTimeAtLeast(120) is expected to hold.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application_state_interactor.h"
#include "foundation/application_state_mgr.h"
#include "foundation/linux_fs_file.h"
#include "foundation/read_json_file.h"
#include "tests/support/temp_dir.h"

namespace {

// A store whose previous run lasted runTime seconds.
class Stub_State : public Application_State_Iface {
public:
    explicit Stub_State(double runTime) : runTime(runTime) {}
    int setState(const std::string&, const std::string&) override { return 0; }
    int eraseState(const std::string&) override { return 0; }
    // Returns -1 for every key, so the interactor never finds a stored value through this stub.
    int getState(const std::string&, std::string&) override { return -1; }
    // Counted so the test can check that the interactor's discardState reaches the store exactly
    // once.
    void discardState() override { ++discards; }
    int writeState() override { return 0; }
    double runTimeSeconds() override { return runTime; }

    double runTime;
    int discards = 0;
};

// Gives the real store a fixed current time, so nothing it computes or writes depends on the
// clock.
class Fixed_Timestamp : public Current_Time_Iface {
public:
    std::string getTimestamp() override { return "2026-12-12T10:00:00Z"; }
};

} // namespace

// A run shorter than the threshold, by as little as half a second, or of
// unknown length counts as too short.
TEST(ApplicationStateInteractor, RunTimeThreshold)
{
    // The threshold is inclusive: 120.0 passes and 119.5 fails. A negative or zero run time also
    // fails.
    const std::vector<std::pair<double, bool>> rows = {
        {119.5, false}, {120.0, true}, {120.5, true}, {86400.0, true}, {-1.0, false}, {0.0, false}};
    for (const auto& [runTime, atLeast] : rows) {
        Stub_State state(runTime);
        Application_State_Interactor keeper(&state);
        // A freshly built interactor reports itself running whatever the previous run length was.
        EXPECT_TRUE(keeper.running);
        EXPECT_EQ(keeper.runTimeAtLeast(120), atLeast) << runTime;
    }
    Stub_State state(10.0);
    Application_State_Interactor keeper(&state);
    keeper.discardState();
    EXPECT_EQ(state.discards, 1);
}

// Over the real store, the run time comes from the state file the previous
// run left.
TEST(ApplicationStateInteractor, ReadsThePreviousRunFromTheStateFile)
{
    // The gap from start_time to check_in decides: 1:59 fails and 2:00 passes. A missing check_in,
    // or a file that is not JSON, never qualifies.
    const std::vector<std::pair<std::string, bool>> rows = {
        {R"({"time":{"start_time":"2026-12-12T09:00:00Z","check_in":"2026-12-12T09:01:59Z"}})", false},
        {R"({"time":{"start_time":"2026-12-12T09:00:00Z","check_in":"2026-12-12T09:02:00Z"}})", true},
        {R"({"time":{"start_time":"2026-12-12T09:00:00Z"}})", false},
        {"not json", false},
    };
    for (const auto& [file, atLeast] : rows) {
        Temp_Dir dir;
        // Each row gets a fresh directory, so no state file from an earlier row leaks into a later
        // one.
        dir.write(Application_State_Mgr::kStateFileName, file);
        Read_Json_File reader(dir.file(Application_State_Mgr::kStateFileName), "");
        Linux_FS_File writer(dir.path());
        Fixed_Timestamp timestamps;
        Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
        Application_State_Interactor keeper(&store);
        EXPECT_EQ(keeper.runTimeAtLeast(120), atLeast) << file;
    }
}
