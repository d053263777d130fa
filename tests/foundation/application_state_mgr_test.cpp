/*
 * Exercises Application_State_Mgr against a real state file in a temporary directory, read through
 * Read_Json_File and written through Linux_FS_File. The store keeps a JSON document in memory:
 * setState and eraseState change it, writeState stamps its time object and replaces the file, and
 * getState and runTimeSeconds read the file back on every call. Scripted_Timestamps hands out
 * stamps in order, so the constructor takes the first as start_time and each writeState takes the
 * next as check_in, which lets tests compare written documents exactly. The last test has no stamp
 * source and lets the store make its own stamps in the form a settings reader selects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <syslog.h>
#include <thread>
#include <vector>

#include "foundation/application_state_mgr.h"
#include "foundation/linux_fs_file.h"
#include "foundation/read_json_file.h"
#include "tests/support/fake_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Hands out its timestamps in turn and repeats the last one.
class Scripted_Timestamps : public Current_Time_Iface {
public:
    // Takes the list by value and moves it in; the list must hold at least one text, since the
    // first call reads element zero.
    explicit Scripted_Timestamps(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    std::string getTimestamp() override
    {
        // Copies the current text before advancing; with three texts the calls give the first, the
        // second, the third, then the third again and again.
        const std::string text = texts_[next_];
        // next_ stops at the last index, which is why any write after the second in a test stamps
        // the same check-in.
        if (next_ + 1 < texts_.size()) {
            ++next_;
        }
        return text;
    }

private:
    std::vector<std::string> texts_;
    // Index of the text the next call returns; it only grows, and never past texts_.size() - 1.
    size_t next_ = 0;
};

// Each test gets a fresh temporary directory, with reader and writer both aimed at the state file
// inside it and three stamps that are five and then two minutes apart.
class ApplicationStateMgr : public ::testing::Test {
protected:
    // Returns the raw file text, so tests can compare the exact serialized form, key order
    // included.
    std::string stateFile() const { return dir.read(Application_State_Mgr::kStateFileName); }
    // Writes the state file without going through the store, to set up what an earlier run left
    // behind.
    void writeStateFile(const std::string& text) const { dir.write(Application_State_Mgr::kStateFileName, text); }

    Temp_Dir dir;
    Read_Json_File reader{dir.file(Application_State_Mgr::kStateFileName), ""};
    Linux_FS_File writer{dir.path()};
    Scripted_Timestamps timestamps{{"2020-11-02T12:00:00Z", "2020-11-02T12:05:00Z", "2020-11-02T12:07:00Z"}};
};

} // namespace

// A store built over an empty directory creates no file, reports a run time of -1 and leaves
// getState's output alone, logging that the document could not be read.
TEST_F(ApplicationStateMgr, FirstStartHasNoStateToRead)
{
    Log_Capture capture;
    Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
    std::string value = "untouched";
    EXPECT_EQ(store.runTimeSeconds(), -1.0);
    EXPECT_EQ(store.getState("cmd_state", value), -1);
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(capture.has(LOG_ERR, "Get state document object failed or file not found!"));
    EXPECT_FALSE(std::filesystem::exists(dir.file(Application_State_Mgr::kStateFileName)));
}

// writeState writes only the in-memory document: keys from the earlier run's file ("old" and its
// start_time) are replaced, not merged.
TEST_F(ApplicationStateMgr, WriteReplacesTheFileWithTheStampedDocument)
{
    writeStateFile(R"({"old":"run","time":{"start_time":"2019-01-01T00:00:00Z"}})");
    Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
    ASSERT_EQ(store.setState("cmd_state", R"({"commands":[]})"), 0);
    ASSERT_EQ(store.writeState(), 0);

    // Keys come out sorted, so check_in precedes start_time; start_time is the first scripted
    // stamp and check_in is the second, taken by this write.
    EXPECT_EQ(stateFile(), R"({"cmd_state":{"commands":[]},"time":{"check_in":"2020-11-02T12:05:00Z",)"
                           R"("start_time":"2020-11-02T12:00:00Z"}})");
    // The write goes through a sibling file with a .tmp suffix, which does not outlive a
    // successful write.
    EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(Application_State_Mgr::kStateFileName) + ".tmp")));

    Log_Capture capture;
    // Run time is check_in minus start_time as read from the file: 12:05:00 less 12:00:00 gives
    // 300 seconds, logged at debug level.
    EXPECT_EQ(store.runTimeSeconds(), 300.0);
    EXPECT_TRUE(capture.has(LOG_DEBUG, "App time start <2020-11-02T12:00:00Z> end <2020-11-02T12:05:00Z>"));
    EXPECT_TRUE(capture.has(LOG_DEBUG, "App state time up <300>"));
}

// getState reads what is on disk, so a setState is invisible until writeState, and a key that
// exists only in memory is reported as not found.
TEST_F(ApplicationStateMgr, ReadsComeFromTheFileNotFromMemory)
{
    writeStateFile(R"({"cmd_state":{"commands":["{\"command\":\"TEST\"}"]},"time":{}})");
    Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
    ASSERT_EQ(store.setState("cmd_state", R"({"commands":[]})"), 0);
    ASSERT_EQ(store.setState("fresh", "1"), 0);

    std::string value;
    EXPECT_EQ(store.getState("cmd_state", value), 0);
    // The value comes back as the serialized JSON of the file's entry, escaped inner string
    // included, not the empty commands set in memory.
    EXPECT_EQ(value, R"({"commands":["{\"command\":\"TEST\"}"]})");

    Log_Capture capture;
    EXPECT_EQ(store.getState("fresh", value), -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "Get state key not found <fresh>"));

    ASSERT_EQ(store.writeState(), 0);
    // Once written, the new key is on disk and its value reads back as the text 1.
    EXPECT_EQ(store.getState("fresh", value), 0);
    EXPECT_EQ(value, "1");
}

// Each case writes a file and reads its run time through one store, which works because
// runTimeSeconds rereads the file on every call. At the same +0100 offset, 13:00:00 to 14:00:30
// gives 3630 seconds, and the year-end case crosses midnight for 2 seconds. A date with no clock
// or text that is not a time counts as unreadable, a missing or non-string member as missing
// fields, and no time object or truncated JSON as no document.
TEST_F(ApplicationStateMgr, RunTimeOfThePreviousRun)
{
    const struct {
        const char* file;
        double runTime;
        const char* message;
    } cases[] = {
        {R"({"time":{"start_time":"2020-11-02T12:00:00Z","check_in":"2020-11-02T12:05:00Z"}})", 300.0, ""},
        {R"({"time":{"start_time":"2020-11-02T13:00:00+0100","check_in":"2020-11-02T14:00:30+0100"}})", 3630.0, ""},
        {R"({"time":{"start_time":"2020-12-31T23:59:59Z","check_in":"2021-01-01T00:00:01Z"}})", 2.0, ""},
        {R"({"time":{"start_time":"","check_in":"2020-11-02T12:05:00Z"}})", -1.0, "App state times not readable"},
        {R"({"time":{"start_time":"2020-11-02","check_in":"2020-11-02T12:05:00Z"}})", -1.0, "App state times not readable"},
        {R"({"time":{"start_time":"2020-11-02T12:00:00Z","check_in":"soon"}})", -1.0, "App state times not readable"},
        {R"({"time":{"start_time":"2020-11-02T12:00:00Z"}})", -1.0, "App state document missing fields! "},
        {R"({"time":{"start_time":1,"check_in":"2020-11-02T12:05:00Z"}})", -1.0, "App state document missing fields! "},
        {R"({"time":[1,2]})", -1.0, "App state document missing fields! "},
        {R"({"cmd_state":{}})", -1.0, "Get state document object failed or file not found!"},
        {R"({"time":"x"})", -1.0, "Exception when trying to parse app state run time <x>. Id: 101"},
        {"{\"time\":", -1.0, "Get state document object failed or file not found!"},
    };
    Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.file);
        writeStateFile(entry.file);
        Log_Capture capture;
        // Exact comparison suits these values: each result is a whole number of seconds, and -1
        // marks every failure.
        EXPECT_EQ(store.runTimeSeconds(), entry.runTime);
        EXPECT_TRUE(capture.contains(entry.message));
    }
}

// eraseState changes only memory and fails on a key that is already gone; discardState drops all
// keys, and the next write rebuilds time from the kept start time plus a new check-in.
TEST_F(ApplicationStateMgr, DiscardKeepsOnlyTheStartTimeAndEraseRemovesOneKey)
{
    Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
    ASSERT_EQ(store.setState("cmd_state", R"({"commands":["a"]})"), 0);
    ASSERT_EQ(store.setState("other", R"("x")"), 0);
    ASSERT_EQ(store.writeState(), 0);

    // The first erase removes the key and returns 0; the second finds nothing and returns -1.
    EXPECT_EQ(store.eraseState("other"), 0);
    EXPECT_EQ(store.eraseState("other"), -1);
    ASSERT_EQ(store.writeState(), 0);
    // This second write takes the third stamp, 12:07:00, as check_in.
    EXPECT_EQ(stateFile(), R"({"cmd_state":{"commands":["a"]},"time":{"check_in":"2020-11-02T12:07:00Z",)"
                           R"("start_time":"2020-11-02T12:00:00Z"}})");

    store.discardState();
    ASSERT_EQ(store.writeState(), 0);
    // The scripted stamps have run out, so this check-in repeats 12:07:00.
    EXPECT_EQ(stateFile(), R"({"time":{"check_in":"2020-11-02T12:07:00Z","start_time":"2020-11-02T12:00:00Z"}})");
}

// A caller may overwrite "time" with a string, a number, null, an array or an object whose
// start_time is not a string; writeState and discardState must still not throw, and the written
// time regains its check_in and the first start time.
TEST_F(ApplicationStateMgr, NothingItHoldsMakesItThrowAndItsFileIsTheOwnersOnly)
{
    Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
    for (const char* time : {R"("noon")", "5", "null", "[1]", R"({"start_time":7})"}) {
        SCOPED_TRACE(time);
        ASSERT_EQ(store.setState("time", time), 0);
        int written = -1;
        EXPECT_NO_THROW(written = store.writeState());
        EXPECT_EQ(written, 0);
        // Whatever was stored under time, the written time is an object that holds a check-in.
        EXPECT_TRUE(nlohmann::json::parse(stateFile())["time"].contains("check_in"));
        ASSERT_EQ(store.setState("time", time), 0);
        EXPECT_NO_THROW(store.discardState());
        ASSERT_EQ(store.writeState(), 0);
        // The start time is kept outside the document, since a discard that follows a bad time
        // still writes the first stamp.
        EXPECT_EQ(nlohmann::json::parse(stateFile())["time"]["start_time"], "2020-11-02T12:00:00Z");
    }
    // Created by a writer that makes files readable by all.
    const auto permissions = std::filesystem::status(dir.file(Application_State_Mgr::kStateFileName)).permissions();
    // Only the owner may read and write, whatever permissions the writer would otherwise give the
    // file.
    EXPECT_EQ(permissions, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// setState parses its text and refuses invalid JSON with -1, and a file whose top level is an
// array rather than an object reports the key as not found.
TEST_F(ApplicationStateMgr, TextThatIsNotJsonIsRefused)
{
    Log_Capture capture;
    Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
    EXPECT_EQ(store.setState("cmd_state", "{\"commands\":["), -1);
    EXPECT_TRUE(capture.contains("Exception when trying to parse application state shard <{\"commands\":[>. Id: 101"));

    writeStateFile("[1]");
    std::string value;
    EXPECT_EQ(store.getState("cmd_state", value), -1);
    EXPECT_TRUE(capture.has(LOG_ERR, "Get state key not found <cmd_state>"));
}

// A failed writeState leaves the file exactly as it was and keeps the in-memory document, so a
// later write can still save the change.
TEST_F(ApplicationStateMgr, FailedWriteLeavesTheOldFileAndKeepsTheDocument)
{
    const std::string old = R"({"time":{"check_in":"2019-01-01T00:00:05Z","start_time":"2019-01-01T00:00:00Z"}})";
    writeStateFile(old);
    Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
    ASSERT_EQ(store.setState("cmd_state", R"({"commands":["keep me"]})"), 0);

    // A directory in the temp file's place makes the write fail.
    const std::string blocker = dir.file(std::string(Application_State_Mgr::kStateFileName) + ".tmp");
    // With a directory on the .tmp path the write cannot create its temporary file, and it returns
    // -1.
    std::filesystem::create_directory(blocker);
    EXPECT_EQ(store.writeState(), -1);
    EXPECT_EQ(stateFile(), old);

    // Once the path is free, the same document, still in memory, is written and read back.
    std::filesystem::remove(blocker);
    ASSERT_EQ(store.writeState(), 0);
    std::string value;
    ASSERT_EQ(store.getState("cmd_state", value), 0);
    EXPECT_EQ(value, R"({"commands":["keep me"]})");
}

// Four threads each run 50 rounds of set, write, get and run-time read on one store while a
// watcher keeps rereading the file; every read must parse as complete JSON, so each write must
// replace the file in one step, and the store must take calls from several threads at once.
TEST_F(ApplicationStateMgr, ConcurrentWritersNeverExposeAPartialFile)
{
    Application_State_Mgr store(&reader, &writer, dir.path(), &timestamps);
    // Writes once before starting, so the file exists before the watcher begins reading it.
    ASSERT_EQ(store.writeState(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> unreadable{0};
    std::thread watcher([&] {
        while (!stop) {
            if (!nlohmann::json::accept(stateFile())) {
                ++unreadable;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 4; ++thread) {
        writers.emplace_back([&, thread] {
            // 2000 repeats of one letter per thread make each document large, which widens the
            // window in which a partly written file could be seen.
            const std::string commands(2000, static_cast<char>('a' + thread));
            for (int round = 0; round < 50; ++round) {
                store.setState("cmd_state", R"({"commands":[")" + commands + R"("]})");
                store.writeState();
                std::string value;
                store.getState("cmd_state", value);
                store.runTimeSeconds();
            }
        });
    }
    for (std::thread& thread : writers) {
        thread.join();
    }
    stop = true;
    watcher.join();
    EXPECT_EQ(unreadable, 0);
    EXPECT_TRUE(nlohmann::json::accept(stateFile()));
}

// The check-in of every save is stamped in the start time's form without
// asking the parameters again: a save must not wait on a slow web service,
// and a run time between two forms would be off by the time zone's offset.
TEST_F(ApplicationStateMgr, CheckInsTakeTheStartTimesFormWithoutReadingTheParametersAgain)
{
    const struct {
        const char* formAtStart;
        const char* formLater;
        bool utc;
    } cases[] = {
        {"true", "false", true},
        {"false", "true", false},
        {"unreadable", "false", true}, // a failed read stamps in UTC
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.formAtStart);
        Fake_Settings_Reader parameters;
        // With no answer set, the settings read fails, which lets this case check that stamps fall
        // back to UTC.
        if (std::string(entry.formAtStart) != "unreadable") {
            parameters.answer("/data/Telemetry/EventTimestampFormatUTC", 0, entry.formAtStart);
        }
        // There is no stamp source here, so the store makes stamps from the clock in the form the
        // parameter selects.
        Application_State_Mgr store(&reader, &writer, dir.path(), nullptr, &parameters);
        // The form is read once, during construction.
        EXPECT_EQ(parameters.reads, 1);
        // Changing the answer afterwards must not change later stamps.
        parameters.answer("/data/Telemetry/EventTimestampFormatUTC", 0, entry.formLater);

        ASSERT_EQ(store.writeState(), 0);
        EXPECT_EQ(parameters.reads, 1);
        const nlohmann::json time = nlohmann::json::parse(stateFile())["time"];
        const std::string start = time["start_time"].get<std::string>();
        const std::string checkIn = time["check_in"].get<std::string>();
        // A trailing Z marks UTC, and any other ending counts as local time.
        EXPECT_EQ(start.back() == 'Z', entry.utc) << start;
        EXPECT_EQ(checkIn.back() == 'Z', entry.utc) << checkIn;
        // Both stamps come from this run's clock in one form, so the gap is small and not
        // negative.
        EXPECT_GE(store.runTimeSeconds(), 0.0);
        EXPECT_LT(store.runTimeSeconds(), 60.0);
    }
}
