/*
 * Takes command messages from the hub, queues them durably and works them on a worker thread.
 * onCloudMessage checks each message's shape and answers a malformed one with a FAILURE
 * acknowledgement. A command found in the table is appended and saved to the application state
 * before its RECEIVED goes out, and only then is it released to the worker. The worker polls the
 * queue and runs each command's handler. On WAIT it puts the command back; otherwise it publishes
 * the final answer and drops the command from the saved state. recoverCommandState queues again
 * what a previous run saved, and every queue change and save happens under queueMutex_.
 */
#include "cloud/azure_cloud.h"

#include <syslog.h>

#include <chrono>
#include <exception>
#include <sstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/command_response.h"
#include "foundation/json_lookup.h"
#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "foundation/status_codes.h"

namespace {

// kWorkerPoll is the worker's wait before each pass over the queue; kWorkerSpacing is the pause
// after each command within a pass.
constexpr std::chrono::milliseconds kWorkerPoll{2000};
constexpr std::chrono::milliseconds kWorkerSpacing{100};

// The document, or a discarded value when the text is not JSON.
nlohmann::json parseQuietly(const std::string& text)
{
    // Over-deep text is refused before parsing. Parsing with exceptions disabled yields a
    // discarded value on bad JSON instead of throwing, so callers test is_object and never catch.
    if (!jsonDepthWithin(text)) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(text, nullptr, false);
}

// The string member "command" of a command message, or "" when there is none.
std::string commandName(const nlohmann::json& message)
{
    // For example, {"command":5} and a top-level array both give "".
    if (!message.is_object()) {
        return std::string();
    }
    const auto found = message.find("command");
    if (found == message.end() || !found->is_string()) {
        return std::string();
    }
    return found->get<std::string>();
}

// The message's text as received, traced; "" when it cannot be read.
std::string receivedText(const Hub_Message& message)
{
    std::string text;
    // Byte-array messages and string messages are read through different getters. Either getter
    // failing yields "", which onCloudMessage answers with NO_COMMAND.
    if (message.contentType() == Hub_Content_Type::BYTEARRAY) {
        if (message.getByteArray(text) != Hub_Result::OK) {
            logMessage(LOG_INFO, "Failure retrieving byte array message");
            return std::string();
        }
        logMessage(LOG_DEBUG, "Received binary message <<<%.*s>>>\r\n", static_cast<int>(text.size()), text.data());
        logTrace("Received Binary Message\nData: <<<%s>>>\n", text.c_str());
        return text;
    }
    if (message.getString(text) != Hub_Result::OK) {
        logMessage(LOG_INFO, "Failure retrieving string message");
        return std::string();
    }
    logMessage(LOG_DEBUG, "Received string message <<<%s>>>\r\n", text.c_str());
    logTrace("Received String Message\nData: <<<%s>>>\n", text.c_str());
    return text;
}

} // namespace

std::string serializeCommandQueue(const std::deque<std::string>& queue)
{
    // A queue of "a" and "b" gives {"commands":["a","b"]}, and an empty queue still gives
    // {"commands":[]}. Indent -1 makes the output compact, and invalid UTF-8 is replaced rather
    // than thrown on.
    nlohmann::json document = {{"commands", nlohmann::json::array()}};
    for (const std::string& message : queue) {
        document["commands"].push_back(message);
    }
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Hub_Message_Disposition Azure_Cloud::onCloudMessage(const Hub_Message& message)
{
    const std::string text = receivedText(message);
    // Each early rejection sends a FAILURE acknowledgement whose detail names what is missing and
    // abandons the message. The uuid is empty until one has been found.
    if (text.empty()) {
        sendErrorAck(COMMAND_STATUS_DETAIL_NO_COMMAND, "");
        return Hub_Message_Disposition::ABANDONED;
    }
    const nlohmann::json document = parseQuietly(text);
    if (!document.is_object()) {
        sendErrorAck(COMMAND_STATUS_DETAIL_PARSE_FAIL, "");
        return Hub_Message_Disposition::ABANDONED;
    }
    const auto metadata = document.find("metadata");
    if (metadata == document.end() || !metadata->is_object()) {
        sendErrorAck(COMMAND_STATUS_DETAIL_NO_METADATA, "");
        return Hub_Message_Disposition::ABANDONED;
    }
    // The uuid must be a string inside metadata; from here on, every answer carries it.
    const nlohmann::json* uuidMember = dottedLookup(document, "metadata.message_UUID");
    if (uuidMember == nullptr || !uuidMember->is_string()) {
        sendErrorAck(COMMAND_STATUS_DETAIL_NO_UUID, "");
        return Hub_Message_Disposition::ABANDONED;
    }
    const std::string uuid = uuidMember->get<std::string>();
    const auto command = document.find("command");
    if (command == document.end() || !command->is_string()) {
        sendErrorAck(COMMAND_STATUS_DETAIL_NO_COMMAND, uuid);
        return Hub_Message_Disposition::ABANDONED;
    }

    const std::string name = command->get<std::string>();
    // Only commands in the table are queued. The handler found here is discarded, and runCommand
    // looks the name up again when the command is worked.
    if (findCommand(name)) {
        // Saved before anything else: the hub took the message as delivered
        // when the library acknowledged it, and the RECEIVED below waits on
        // the machine's web service for its timestamp.
        const Command_Queue::Ticket ticket = appendAndSaveCommand(text);
        logMessage(LOG_INFO, "Command <%s> enqueued for processing.", name.c_str());
        // The message is ACCEPTED even when its RECEIVED fails, because the command is already
        // saved and will still be worked.
        acknowledgeReceived(ticket, name, uuid);
        return Hub_Message_Disposition::ACCEPTED;
    }
    // An unknown command gets RECEIVED, then FAILURE with NO_METHOD, and is abandoned. If the
    // RECEIVED cannot be published, the FAILURE is not sent.
    if (publishAck(COMMAND_STATUS_RECEIVED, COMMAND_STATUS_DETAIL_NONE, uuid) != 0) {
        logMessage(LOG_ERR, "Publish command ack failed");
        return Hub_Message_Disposition::ABANDONED;
    }
    logMessage(LOG_ERR, "Failed to process command.");
    publishAck(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_NO_METHOD, uuid);
    return Hub_Message_Disposition::ABANDONED;
}

void Azure_Cloud::acknowledgeReceived(Command_Queue::Ticket ticket, const std::string& name, const std::string& uuid)
{
    // The worker may have the command once this is done, however it ends, so
    // that its answer never goes out before its RECEIVED.
    struct Release {
        Azure_Cloud& cloud;
        Command_Queue::Ticket ticket;
        // The destructor runs on every way out of acknowledgeReceived, including a throw from
        // publishAck, so the ticket is always released to the worker.
        ~Release() { cloud.markReceived(ticket); }
    } release{*this, ticket};

    const int received = publishAck(COMMAND_STATUS_RECEIVED, COMMAND_STATUS_DETAIL_NONE, uuid);
    // kNoClient is told apart from other failures only to log the closing-client case differently;
    // both keep the command.
    if (received == File_Put_Iface::kNoClient) {
        // The client that delivered it is closing (an endpoint switch): the
        // command is answered on the next link, without its RECEIVED.
        logMessage(LOG_INFO, "Command <%s> received while the hub client closes; kept without acknowledgement.",
                   name.c_str());
    } else if (received != 0) {
        logMessage(LOG_ERR, "Publish command ack failed");
        logMessage(LOG_INFO, "Command <%s> kept and worked without its acknowledgement.", name.c_str());
    }
}

void Azure_Cloud::markReceived(Command_Queue::Ticket ticket)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Until this runs, the appended command is not worked, as appendAndSaveCommand's contract
    // requires.
    commandQueue_.received(ticket);
}

void Azure_Cloud::sendErrorAck(int detail, const std::string& uuid)
{
    // Unlike publishAck, this builds the message here with no properties set and no confirmation
    // callback, and its result is ignored.
    const std::string response =
        buildCommandResponse(COMMAND_STATUS_FAILURE, detail, "", uuid, deps_.webService);
    clientSendEvent(Hub_Message::createFromString(response), nullptr);
}

int Azure_Cloud::publishAck(int status, int detail, const std::string& uuid)
{
    // The empty messageId means no Send_Confirmation goes to the observers for an acknowledgement.
    return publish(kAckProperties, buildCommandResponse(status, detail, "", uuid, deps_.webService), "");
}

std::optional<std::pair<Command_Handler, Observer_Iface*>> Azure_Cloud::findCommand(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(tableMutex_);
    const auto found = commandTable_.find(name);
    if (found == commandTable_.end()) {
        return std::nullopt;
    }
    // Returns a copy of the handler and its observer, so callers run the handler without
    // tableMutex_.
    return found->second;
}

Command_Queue::Ticket Azure_Cloud::appendAndSaveCommand(const std::string& message)
{
    // Appending and saving under one lock keeps the saved copy in step with the queue. A failed
    // save is only logged, and the ticket is still returned.
    std::lock_guard<std::mutex> lock(queueMutex_);
    const Command_Queue::Ticket ticket = commandQueue_.append(message);
    saveCommandStateLocked("Failed to write app state.");
    return ticket;
}

void Azure_Cloud::saveCommandStateLocked(const char* failureText)
{
    // With no state store, nothing is saved and the queue lives only in memory.
    if (state_ == nullptr) {
        return;
    }
    // Each save overwrites the key with the whole saved copy, then writes the store out.
    state_->setState(kCommandStateKey, serializeCommandQueue(commandQueue_.savedCopy()));
    if (state_->writeState() != 0) {
        logMessage(LOG_INFO, "%s", failureText);
    }
}

bool Azure_Cloud::workerStopped(std::uint64_t generation) const
{
    // A worker started at generation 3 counts as stopped once disconnect or the destructor moves
    // the counter to 4.
    return workerGeneration_.load() != generation;
}

void Azure_Cloud::commandWorker(std::uint64_t generation)
{
    std::ostringstream id;
    id << std::this_thread::get_id();
    const std::string name = id.str();

    // Held for the worker's whole life, so a newer worker's loop starts only after the previous
    // one has left its loop.
    std::unique_lock<std::mutex> exitLock(workerExitMutex_);
    logMessage(LOG_INFO, "Worker thread <%s> started", name.c_str());
    while (!workerStopped(generation)) {
        // A failure of one pass must not end the worker: the queue would then
        // be acknowledged but never worked until the next connection.
        try {
            // Sleeps before each pass, so a newly queued command can wait up to one poll interval
            // before it is worked.
            deps_.sleeper->sleepFor(kWorkerPoll);
            workQueue(generation, name);
        } catch (const std::exception& error) {
            recoverFromFailure(name, error.what());
        } catch (...) {
            recoverFromFailure(name, "unknown exception");
        }
    }
    exitLock.unlock();
    logMessage(LOG_INFO, "Worker thread <%s> closing", name.c_str());
}

void Azure_Cloud::workQueue(std::uint64_t generation, const std::string& threadName)
{
    // A stopped worker leaves the rest of the queue to the next one.
    while (!workerStopped(generation)) {
        {
            // The lock covers only the check. workOneCommand takes it again and returns quietly if
            // take finds nothing.
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (!commandQueue_.hasWork()) {
                return;
            }
        }
        workOneCommand(threadName);
        deps_.sleeper->sleepFor(kWorkerSpacing);
    }
}

void Azure_Cloud::recoverFromFailure(const std::string& threadName, const char* what) noexcept
{
    // Everything runs inside the try because the function is noexcept; an exception escaping it
    // would terminate the process.
    try {
        logMessage(LOG_ERR, "Worker thread <%s> failed: %s", threadName.c_str(), what);
        std::lock_guard<std::mutex> lock(queueMutex_);
        // A failure with no command in work, for example during the sleep, is only logged.
        if (commandQueue_.inWork() == nullptr) {
            return;
        }
        const std::string name = commandName(parseQuietly(*commandQueue_.inWork()));
        // The command in work is dropped without any answer, and the state is saved without it, so
        // a restart does not run it again.
        commandQueue_.finish();
        logMessage(LOG_ERR, "Worker thread <%s> dropped command <%s>", threadName.c_str(), name.c_str());
        saveCommandStateLocked("Write failed for command app state");
    } catch (...) {
        // Nothing more can be done for that command; the worker goes on.
    }
}

void Azure_Cloud::workOneCommand(const std::string& threadName)
{
    std::string message;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // take moves the command into work. Saving at once keeps the saved copy in step, so a
        // restart during the handler still finds it.
        std::optional<std::string> taken = commandQueue_.take();
        if (!taken) {
            return;
        }
        message = std::move(*taken);
        saveCommandStateLocked("Write failed for command app state");
    }

    // The handler runs outside queueMutex_, so new commands can be queued while it works.
    const std::string response = runCommand(message, threadName);
    const std::string status = responseStatus(response, threadName);
    // WAIT is neither answered nor dropped: the command goes back to the queue and is taken again
    // on a later turn of workQueue.
    if (status == commandStatusName(COMMAND_STATUS_WAIT)) {
        std::lock_guard<std::mutex> lock(queueMutex_);
        commandQueue_.putBack();
        return;
    }
    // Only SUCCESS and FAILURE are answered. Any other status, including "UNKNOWN" from
    // responseStatus, drops the command without an answer.
    if (status == commandStatusName(COMMAND_STATUS_SUCCESS) || status == commandStatusName(COMMAND_STATUS_FAILURE)) {
        publishFinalAnswer(response, threadName);
    } else {
        logMessage(LOG_ERR, "Worker thread <%s> unknown work item response. <%s>", threadName.c_str(),
                   status.c_str());
    }
    // Answered or dropped: no longer saved.
    std::lock_guard<std::mutex> lock(queueMutex_);
    commandQueue_.finish();
    saveCommandStateLocked("Write failed for command app state");
}

std::string Azure_Cloud::runCommand(const std::string& message, const std::string& threadName)
{
    const nlohmann::json document = parseQuietly(message);
    // The uuid is "" when the text is not a JSON object, so the failure answer still goes out.
    const std::string uuid = document.is_object() ? dottedString(document, "metadata.message_UUID") : "";
    const auto entry = findCommand(commandName(document));
    if (!entry) {
        // Only commands of the table are queued; the table may have changed since.
        return buildCommandResponse(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_NO_METHOD, "", uuid,
                                    deps_.webService);
    }
    // A handler that throws fails its own command, never the worker.
    std::string failure;
    try {
        // The handler receives the message text, its observer from the table, and this cloud.
        return entry->first(message, entry->second, this);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown exception";
    }
    logMessage(LOG_ERR, "Worker thread <%s> command handler failed: %s", threadName.c_str(), failure.c_str());
    // A handler that throws is also reported as NO_METHOD, with the exception text in the
    // response's third argument.
    return buildCommandResponse(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_NO_METHOD, failure, uuid,
                                deps_.webService);
}

std::string Azure_Cloud::responseStatus(const std::string& response, const std::string& threadName) const
{
    // Three cases give "UNKNOWN": an empty response, a response that is not a JSON object, or a
    // missing or non-string "status". For example, {"status":1} gives "UNKNOWN".
    if (response.empty()) {
        logMessage(LOG_DEBUG, "Worker thread <%s> empty work response.", threadName.c_str());
        return "UNKNOWN";
    }
    const nlohmann::json answer = parseQuietly(response);
    if (!answer.is_object()) {
        logMessage(LOG_DEBUG, "Worker thread <%s> failed to parse work response <%s>.", threadName.c_str(),
                   response.c_str());
        return "UNKNOWN";
    }
    const auto status = answer.find("status");
    if (status == answer.end() || !status->is_string()) {
        logMessage(LOG_DEBUG, "Worker thread <%s> work response with no status <%s>.", threadName.c_str(),
                   response.c_str());
        return "UNKNOWN";
    }
    return status->get<std::string>();
}

void Azure_Cloud::publishFinalAnswer(const std::string& response, const std::string& threadName)
{
    // The final answer goes out with the acknowledgement properties and no message id. A failure
    // is only logged, and the caller drops the command either way.
    const int published = publish(kAckProperties, response, "");
    int queued = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // The size is read under the lock after the publish, and is used only in the log line.
        queued = static_cast<int>(commandQueue_.size());
    }
    if (published == 0) {
        logMessage(LOG_DEBUG, "Worker thread <%s> completed a work item. Queue size <%d>", threadName.c_str(),
                   queued);
    } else {
        logMessage(LOG_ERR, "Worker thread <%s> completed a work item, but failed to publish. Queue size <%d>",
                   threadName.c_str(), queued);
    }
}

void Azure_Cloud::recoverCommandState()
{
    std::string text;
    // With no state store, or no saved key, there is nothing to recover and nothing is logged.
    if (state_ == nullptr || state_->getState(kCommandStateKey, text) != 0) {
        return;
    }
    const nlohmann::json document = parseQuietly(text);
    // find is called only on an object; for anything else, document.end() makes the check below
    // fail.
    const auto commands = document.is_object() ? document.find("commands") : document.end();
    if (!document.is_object() || commands == document.end() || !commands->is_array()) {
        logMessage(LOG_INFO, "No command state or invalid document <%s>", text.c_str());
        return;
    }
    for (const nlohmann::json& element : *commands) {
        // Only texts were ever saved; anything else is skipped.
        if (element.is_string()) {
            enqueueRecoveredCommand(element.get<std::string>());
        }
    }
}

void Azure_Cloud::enqueueRecoveredCommand(const std::string& message)
{
    // A saved command whose name is missing or no longer in the table is dropped without a log
    // line.
    const std::string name = commandName(parseQuietly(message));
    if (name.empty() || !findCommand(name)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // restore refuses a message that is already queued, so a command the hub delivered again
        // is not queued twice and nothing is logged.
        if (!commandQueue_.restore(message)) {
            return;
        }
    }
    logMessage(LOG_INFO, "Recovered command <%s> enqueued for processing.", name.c_str());
}
