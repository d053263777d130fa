#pragma once
// The application-state store over "telemetry_application_state.json". Writes
// come from the document held in memory; reads (getState, runTimeSeconds) come
// from the file, so right after start-up they give what the previous run saved.
// One lock serialises every call, as the command intake and main use it from
// different threads.

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/application_state_iface.h"
#include "foundation/fs_iface.h"
#include "foundation/platform.h"
#include "foundation/settings.h"
#include "foundation/time_iface.h"

class Application_State_Mgr : public Application_State_Iface {
public:
    static constexpr const char* kStateFileName = "telemetry_application_state.json";

    // reader reads the state file (a Read_Json_File over it); writer writes
    // under directory, the state file's directory, where the file is replaced
    // by renaming a temp file. Timestamps come from timestamps, or, when null,
    // from an ISO8601_Time over the wall clock: the start time in the form the
    // machine's parameters ask for (read through parameters, or, when null,
    // the local web service), every check-in in that same form.
    // No pointer is owned.
    Application_State_Mgr(Settings_Reader_Iface* reader, FS_Writer_Iface* writer,
                          const std::string& directory = platform::kStateDirectory,
                          Current_Time_Iface* timestamps = nullptr, Settings_Reader_Iface* parameters = nullptr);

    int setState(const std::string& key, const std::string& json) override;
    int eraseState(const std::string& key) override;
    int getState(const std::string& key, std::string& out) override;
    void discardState() override;
    int writeState() override;
    double runTimeSeconds() override;

private:
    std::string startTimestamp(Settings_Reader_Iface* parameters);
    std::string checkInTimestamp();
    int replaceStateFile(const std::string& text);

    std::mutex mutex_; // guards everything below and the state file
    nlohmann::json document_;
    std::string startTime_; // kept apart: a "time" set through setState cannot lose it
    Settings_Reader_Iface* reader_;
    FS_Writer_Iface* writer_;
    std::string directory_;
    Current_Time_Iface* timestamps_;
};
