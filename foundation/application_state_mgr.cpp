#include "foundation/application_state_mgr.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <limits>
#include <syslog.h>
#include <system_error>
#include <utility>

#include "foundation/curl_data_transfer.h"
#include "foundation/get_current_time.h"
#include "foundation/iso8601_time.h"
#include "foundation/json_parse.h"
#include "foundation/linux_time.h"
#include "foundation/logger.h"
#include "foundation/ws_parameters.h"

namespace {

const char* const kTempSuffix = ".tmp";

// Seconds since the epoch of a "%Y-%m-%dT%H:%M:%S" text read as UTC; what
// follows the seconds ("Z" or an offset) is ignored. False when the date and
// time are not all there.
bool parseUtcSeconds(const std::string& text, double& seconds)
{
    struct tm broken {};
    if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &broken) == nullptr) {
        return false;
    }
    seconds = static_cast<double>(timegm(&broken));
    return true;
}

int truncatedToInt(double value)
{
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// One setting's value, whatever the pointer.
class Fixed_Setting : public Settings_Reader_Iface {
public:
    explicit Fixed_Setting(std::string value) : value_(std::move(value)) {}
    int read(std::string& value) override
    {
        value = value_;
        return 0;
    }
    void setPointer(const std::string&) override {}

private:
    std::string value_;
};

// Now, in the form the parameters ask for.
std::string wallClockTimestamp(Settings_Reader_Iface* parameters)
{
    Linux_Time clock;
    ISO8601_Time iso(&clock, parameters);
    return Get_Current_Time(&iso).getTimestamp();
}

bool hasStringMember(const nlohmann::json& object, const char* name)
{
    const auto member = object.find(name);
    return member != object.end() && member->is_string();
}

} // namespace

Application_State_Mgr::Application_State_Mgr(Settings_Reader_Iface* reader, FS_Writer_Iface* writer,
                                             const std::string& directory, Current_Time_Iface* timestamps,
                                             Settings_Reader_Iface* parameters)
    : reader_(reader), writer_(writer), directory_(directory), timestamps_(timestamps)
{
    startTime_ = startTimestamp(parameters);
    document_["time"]["start_time"] = startTime_;
}

std::string Application_State_Mgr::startTimestamp(Settings_Reader_Iface* parameters)
{
    if (timestamps_ != nullptr) {
        return Get_Current_Time(timestamps_).getTimestamp();
    }
    if (parameters != nullptr) {
        return wallClockTimestamp(parameters);
    }
    Curl_Data_Transfer transfer;
    WS_Parameters webService(platform::kWebServiceHost, platform::kWebServicePort, &transfer,
                             WS_RESOURCE_PARAMETERS, "/data");
    return wallClockTimestamp(&webService);
}

// In the start time's form, without asking the web service again: a save (a
// cloud command just received) must not wait on a slow service, and a run
// time taken between two forms would be off by the time zone's offset.
std::string Application_State_Mgr::checkInTimestamp()
{
    if (timestamps_ != nullptr) {
        return Get_Current_Time(timestamps_).getTimestamp();
    }
    const bool utc = startTime_.empty() || startTime_.back() == 'Z';
    Fixed_Setting form(utc ? "true" : "false");
    return wallClockTimestamp(&form);
}

int Application_State_Mgr::setState(const std::string& key, const std::string& json)
{
    nlohmann::json value;
    if (!parseJsonLogged(json, value, "Exception when trying to parse application state shard <" + json + ">.")) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    document_[key] = std::move(value);
    return 0;
}

int Application_State_Mgr::eraseState(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return document_.erase(key) == 1 ? 0 : -1;
}

int Application_State_Mgr::getState(const std::string& key, std::string& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    reader_->setPointer("");
    if (reader_->read(text) != 0) {
        logMessage(LOG_ERR, "Get state document object failed or file not found!");
        return -1;
    }
    nlohmann::json saved;
    if (!parseJsonLogged(text, saved, "Exception when trying to parse app state <" + text + ">.")) {
        return -1;
    }
    const auto member = saved.is_object() ? saved.find(key) : saved.end();
    if (member == saved.end()) {
        logMessage(LOG_ERR, "Get state key not found <%s>", key.c_str());
        return -1;
    }
    out = member->dump();
    return 0;
}

void Application_State_Mgr::discardState()
{
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json kept;
    kept["time"]["start_time"] = startTime_;
    document_ = std::move(kept);
}

int Application_State_Mgr::writeState()
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        // Whatever setState put under "time", the file gets its two times.
        nlohmann::json& time = document_["time"];
        if (!time.is_object()) {
            time = {{"start_time", startTime_}};
        }
        time["check_in"] = checkInTimestamp();
        return replaceStateFile(document_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "Failed to write the application state: %s", error.what());
        return -1;
    }
}

// Writes a temp file next to the state file and renames it over the state
// file, so that a reader or a crash never meets a half-written state file.
int Application_State_Mgr::replaceStateFile(const std::string& text)
{
    const std::string tempName = std::string(kStateFileName) + kTempSuffix;
    const std::string tempPath = directory_ + "/" + tempName;
    const std::string statePath = directory_ + "/" + kStateFileName;
    // Queued cloud commands may carry pre-signed upload URLs: the file is its
    // owner's only, from before anything is written to it.
    (void)::unlink(tempPath.c_str()); // a stale temp file, or a link put in its place
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        logMessage(LOG_ERR, "Failed to create <%s>: %s", tempPath.c_str(),
                   std::system_category().message(error).c_str());
        return -1;
    }
    ::close(fd);
    const int written = writer_->write(tempName, text);
    if (written != 0) {
        std::remove(tempPath.c_str());
        return written;
    }
    if (std::rename(tempPath.c_str(), statePath.c_str()) != 0) {
        const int error = errno;
        logMessage(LOG_ERR, "Failed to replace <%s>: %s", statePath.c_str(),
                   std::system_category().message(error).c_str());
        std::remove(tempPath.c_str());
        return -1;
    }
    return 0;
}

double Application_State_Mgr::runTimeSeconds()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    reader_->setPointer("/time");
    if (reader_->read(text) != 0) {
        logMessage(LOG_ERR, "Get state document object failed or file not found!");
        return -1.0;
    }
    nlohmann::json times;
    if (!parseJsonLogged(text, times, "Exception when trying to parse app state run time <" + text + ">.")) {
        return -1.0;
    }
    if (!times.is_object() || !hasStringMember(times, "start_time") || !hasStringMember(times, "check_in")) {
        logMessage(LOG_ERR, "App state document missing fields! %s, %s", times.dump().c_str(), text.c_str());
        return -1.0;
    }
    const std::string start = times["start_time"].get<std::string>();
    const std::string end = times["check_in"].get<std::string>();
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    if (!parseUtcSeconds(start, startSeconds) || !parseUtcSeconds(end, endSeconds)) {
        logMessage(LOG_ERR, "App state times not readable <%s> <%s>", start.c_str(), end.c_str());
        return -1.0;
    }
    const double upSeconds = endSeconds - startSeconds;
    logMessage(LOG_DEBUG, "App time start <%s> end <%s>", start.c_str(), end.c_str());
    logMessage(LOG_DEBUG, "App state time up <%d>", truncatedToInt(upSeconds));
    return upSeconds;
}
