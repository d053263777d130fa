#pragma once
// "UPLOAD_LOG": cuts the machine's user-interface logs to a time window, zips
// them and uploads the archive to a pre-signed file-storage URL on a thread of
// its own, answering WAIT until the upload has ended. The state between calls
// (which command owns the upload, the archive, the upload lock and result)
// lives in this object; production uses one instance for the whole process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commands/command_environment.h"
#include "foundation/handoff_lock.h"

class Command_Message;

// Body of the upload thread: uploads the archive, stores the result, then
// releases the lock (in that order, so a free lock means the result is there).
void uploadLogWorker(std::string url, std::string archivePath, Handoff_Lock* lock,
                     std::atomic<std::int32_t>* result, Curl_Timeouts timeouts = Curl_Timeouts());

class Log_Upload {
public:
    // No upload result yet.
    static constexpr std::int32_t kNoResult = -99;
    // Starts a thread running the function; throws std::system_error when it cannot.
    using Thread_Starter = std::function<std::thread(std::function<void()>)>;

    explicit Log_Upload(Command_Environment environment = Command_Environment(),
                        Thread_Starter startThread = Thread_Starter());
    // Removes the archive. An upload still running is abandoned, not waited for
    // (it may stall for many minutes); its thread removes the archive when it ends.
    ~Log_Upload();
    Log_Upload(const Log_Upload&) = delete;
    Log_Upload& operator=(const Log_Upload&) = delete;

    // One call of the handler for the message; the answer text.
    std::string handle(const std::string& message);

private:
    struct Window {
        std::string start = "1970-01-01T00:00:00Z";
        std::string end = "9999-01-01T00:00:00Z";
    };

    std::string readWindow(const Command_Message& command, Window& window) const;
    std::string buildArchive(const Command_Message& command, const Window& window);
    std::string startOrCollect(const Command_Message& command, const std::string& url);
    std::string startUpload(const Command_Message& command, const std::string& url);
    std::string collectOutcome(const Command_Message& command, std::int32_t result);
    void resetState();
    std::string logged(const std::string& answer) const;

    const Command_Environment environment_;
    const Thread_Starter startThread_;
    std::mutex callMutex_;  // one call at a time, whoever calls

    // What the upload thread shares with the handler; the thread holds it too,
    // so an abandoned upload never outlives it.
    struct Upload_Run {
        Handoff_Lock lock;
        std::atomic<std::int32_t> result{kNoResult};
        std::atomic<bool> abandoned{false};
    };
    const std::shared_ptr<Upload_Run> run_ = std::make_shared<Upload_Run>();
    // The archive built for the owner; empty when idle.
    std::string archivePath_;
    // The message whose archive is built and uploaded; other commands wait until
    // it has collected the outcome. Empty when idle.
    std::string owner_;
    std::thread uploadThread_;
};
