/*
 * Drives the log-upload command over repeated calls. The first command that passes its checks
 * becomes the owner: its filtered logs are zipped into one archive and an upload thread is
 * started, holding the Handoff_Lock in the shared Upload_Run. Later calls answer WAIT while the
 * lock is held. Once the thread has stored a result and released the lock, the owner's next call
 * collects that result, removes the archive and clears the state. Messages other than the owner's
 * answer WAIT until then.
 */
#include "commands/log_upload.h"

#include <cstdio>
#include <exception>
#include <sys/stat.h>
#include <syslog.h>
#include <utility>

#include "commands/command_message.h"
#include "commands/command_patterns.h"
#include "commands/log_range_parser.h"
#include "commands/upload_files.h"
#include "foundation/archiver.h"
#include "foundation/file_read.h"
#include "foundation/linux_fs_file.h"
#include "foundation/logger.h"
#include "foundation/status_codes.h"

namespace {

// These are the only files filtered from the log directory, read in this order.
constexpr const char* kLogFiles[] = {"ui-touchscreen.log", "ui-touchscreen.log.1"};

// std::thread's constructor throws std::system_error when no thread can be created; startUpload
// catches it.
std::thread startStdThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

// Any successful stat counts, whatever the kind of entry.
bool fileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace

void uploadLogWorker(std::string url, std::string archivePath, Handoff_Lock* lock,
                     std::atomic<std::int32_t>* result, Curl_Timeouts timeouts)
{
    // Starting at -1 means an exception from the transfer reaches collectOutcome as an ordinary
    // upload failure.
    std::int32_t uploaded = -1;
    try {
        Curl_Data_Transfer transfer(timeouts);
        std::string response;
        uploaded = transfer.uploadFileInRanges(url, response, archivePath);
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "Log upload thread failed <%s>", error.what());
    }
    result->store(uploaded);
    lock->unlock();
}

// An empty Thread_Starter falls back to startStdThread, so startThread_ can always be called.
Log_Upload::Log_Upload(Command_Environment environment, Thread_Starter startThread)
    : environment_(std::move(environment)), startThread_(startThread ? std::move(startThread) : startStdThread)
{
}

Log_Upload::~Log_Upload()
{
    if (uploadThread_.joinable()) {
        // abandoned is set before the lock is checked, so a thread still uploading sees it and
        // removes its archive when it ends.
        run_->abandoned.store(true);
        if (run_->lock.isLocked()) {
            // archivePath_ is left alone here: the running thread removes its own copy of the
            // path.
            uploadThread_.detach();
            return;
        }
        // A free lock means the thread has stored its result and is finishing, so this join does
        // not wait on the upload.
        uploadThread_.join();
    }
    if (!archivePath_.empty()) {
        std::remove(archivePath_.c_str());
    }
}

std::string Log_Upload::handle(const std::string& message)
{
    // callMutex_ serialises whole calls, so owner_, archivePath_ and uploadThread_ are changed by
    // one caller at a time; the thread touches only run_.
    std::lock_guard<std::mutex> call(callMutex_);
    const Command_Message command(message, "upload log", environment_.webService);
    if (!command.parsed()) {
        return command.parseFailureAnswer();
    }
    const std::string* url = uploadDestinationUrl(command.document());
    if (url == nullptr) {
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_NO_UPLOAD_DEST);
    }
    logMessage(LOG_DEBUG, "Upload url <%s>", url->c_str());
    Window window;
    const std::string refused = readWindow(command, window);
    if (!refused.empty()) {
        return refused;
    }
    // Ownership compares the full message text, so a resend of the owner's identical message
    // resumes its run instead of waiting.
    if (!owner_.empty() && owner_ != message) {
        // Another command's upload and outcome are under way; this one starts its own after.
        logMessage(LOG_DEBUG, "Log upload of another command in progress. Waiting.");
        return logged(command.answer(COMMAND_STATUS_WAIT, COMMAND_STATUS_DETAIL_NONE));
    }
    if (owner_.empty()) {
        const std::string failed = buildArchive(command, window);
        if (!failed.empty()) {
            return failed;
        }
        // The owner is recorded only after its archive was built, so a failed build leaves the
        // handler idle for the next command.
        owner_ = message;
    } else if (!run_->lock.isLocked() && !fileExists(archivePath_)) {
        // The archive vanished since it was built: it is built again. An upload
        // under way is left alone (the call answers WAIT); it reads its own copy of the path.
        const std::string failed = buildArchive(command, window);
        if (!failed.empty()) {
            resetState();  // the owner has its answer: the next command starts afresh
            return failed;
        }
    }
    return startOrCollect(command, *url);
}

std::string Log_Upload::readWindow(const Command_Message& command, Window& window) const
{
    // A later parameter element overrides an earlier one. A missing start or end keeps Window's
    // default, so with neither given the window runs from 1970 to 9999.
    for (const nlohmann::json* element : command.parameters()) {
        if (const std::string* start = stringMember(*element, "start")) {
            if (!command_patterns::matchesIso8601(*start)) {
                logMessage(LOG_ERR, "Log send start param <%s> failed iso8601 regex check <%s>", start->c_str(),
                           command_patterns::kIso8601);
                return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PARAM_START_FAIL_REGEX);
            }
            window.start = *start;
        }
        if (const std::string* end = stringMember(*element, "end")) {
            if (!command_patterns::matchesIso8601(*end)) {
                logMessage(LOG_ERR, "Log send end param <%s> failed iso8601 regex check <%s>", end->c_str(),
                           command_patterns::kIso8601);
                return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PARAM_END_FAIL_REGEX);
            }
            window.end = *end;
        }
    }
    return std::string();
}

// Filters the logs into a temp file and zips it; "" on success, else the answer.
std::string Log_Upload::buildArchive(const Command_Message& command, const Window& window)
{
    const std::string archivePath = buildUploadArchiveName("log", environment_);
    const Temp_File temp = createTempFile(environment_.tempDirectory + "/Log-XXXXXX");
    if (temp.path.empty()) {
        logMessage(LOG_ERR, "Failed to create temp log file <%s>, with fd resp <%d>, <%s>",
                   temp.templatePath.c_str(), temp.descriptor, temp.errorText.c_str());
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_TEMP_LOG_FAIL_CREATE,
                              temp.failureText());
    }
    logMessage(LOG_DEBUG, "Created temp log file <%s>, <%s>", temp.path.c_str(), temp.errorText.c_str());
    {
        // The block ends the parser, reader and writers before zipping, so the parser's destructor
        // has closed the reader first. The count from parse is not used: a window with no matching
        // lines still produces an archive.
        Linux_FS_File logs(environment_.logDirectory);
        File_Read reader(&logs);
        Linux_FS_File output("");
        Archiver writer(&output);
        // Lines written before a failed write stay and are uploaded.
        Log_Range_Parser(std::vector<std::string>(std::begin(kLogFiles), std::end(kLogFiles)), temp.path, &reader,
                         &writer, window.start, window.end)
            .parse();
    }
    const int zipped = zipAndRemoveSource(temp.path, archivePath);
    if (zipped != 0) {
        logMessage(LOG_ERR, "Log compression failed <%d>", zipped);
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_COMPRESSION_FAILED,
                              std::to_string(zipped));
    }
    logMessage(LOG_INFO, "Log compressed successfully.");
    // archivePath_ is set only after zipping succeeded, so a failed build never records a path for
    // resetState to remove.
    archivePath_ = archivePath;
    return std::string();
}

// The lock is taken before the result is read: a thread that stores its result
// and unlocks in between can then never be mistaken for one not yet started.
std::string Log_Upload::startOrCollect(const Command_Message& command, const std::string& url)
{
    // A held lock means the upload thread is still running.
    if (!run_->lock.tryLock()) {
        logMessage(LOG_DEBUG, "Log command cant get thread lock. Waiting.");
        return logged(command.answer(COMMAND_STATUS_WAIT, COMMAND_STATUS_DETAIL_NONE));
    }
    const std::int32_t result = run_->result.load();
    // kNoResult with the lock now held means no thread has run since the last reset, so one is
    // started and keeps this lock.
    if (result == kNoResult) {
        return startUpload(command, url);
    }
    // The lock is released before collecting, so the next owner finds it free.
    run_->lock.unlock();
    return collectOutcome(command, result);
}

// Called with the upload lock held; the thread releases it.
std::string Log_Upload::startUpload(const Command_Message& command, const std::string& url)
{
    // Assigning over a joinable std::thread calls std::terminate, so any earlier thread is joined
    // first.
    if (uploadThread_.joinable()) {
        uploadThread_.join();
    }
    try {
        // The lambda holds the shared run_ and copies of the URL, path and timeouts. It never
        // reaches into this object, which may be destroyed first.
        uploadThread_ = startThread_([run = run_, url, path = archivePath_, timeouts = environment_.transfers] {
            uploadLogWorker(url, path, &run->lock, &run->result, timeouts);
            if (run->abandoned.load()) {
                std::remove(path.c_str());
            }
        });
    } catch (const std::exception& error) {
        // No thread will release the lock: release it here, or every later command would wait for ever.
        logMessage(LOG_ERR, "Log upload thread failed to start <%s>", error.what());
        run_->lock.unlock();
        // resetState also removes the archive and clears the owner, so the next command rebuilds
        // from scratch.
        resetState();
        return logged(command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_UPLOAD_FAILED, "-1"));
    }
    logMessage(LOG_DEBUG, "Log command launched thread. Waiting.");
    return logged(command.answer(COMMAND_STATUS_WAIT, COMMAND_STATUS_DETAIL_NONE));
}

std::string Log_Upload::collectOutcome(const Command_Message& command, std::int32_t result)
{
    if (uploadThread_.joinable()) {
        uploadThread_.join();  // it has stored its result and released the lock: about to return
    }
    // The name is taken before resetState clears archivePath_ and removes the file.
    const std::string archiveName = fileNameOf(archivePath_);
    resetState();
    // 0 is success and -1 a failed upload. Any other value, such as 7, is answered as a bad thread
    // response with detail " <7>".
    if (result == 0) {
        logMessage(LOG_INFO, "Compressed log uploaded successfully.");
        return logged(command.answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_UPLOAD_SUCCEEDED, archiveName));
    }
    if (result == -1) {
        logMessage(LOG_ERR, "Compressed log upload failed <%d>", result);
        return logged(command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_UPLOAD_FAILED, "-1"));
    }
    logMessage(LOG_ERR, "Bad return value from thread <%d>", result);
    return logged(command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_BAD_THREAD_RESP,
                                 " <" + std::to_string(result) + ">"));
}

void Log_Upload::resetState()
{
    if (!archivePath_.empty()) {
        std::remove(archivePath_.c_str());
    }
    archivePath_.clear();
    // Putting kNoResult back makes the next owner's call start a new upload rather than collect
    // this outcome again.
    run_->result.store(kNoResult);
    owner_.clear();
}

std::string Log_Upload::logged(const std::string& answer) const
{
    logMessage(LOG_DEBUG, "Log response payload <%s>", answer.c_str());
    return answer;
}
