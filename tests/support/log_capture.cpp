/*
 * Installs itself as the log sink on construction and keeps whatever setLogSink returns, putting
 * that sink back on destruction, so a capture that ends inside an outer one hands the sink back to
 * it. Messages and traces go into separate lists under one mutex. The queries return copies, and
 * the searches look at messages only, never traces.
 */
#include "tests/support/log_capture.h"

Log_Capture::Log_Capture() : previous_(setLogSink(this)) {}

Log_Capture::~Log_Capture()
{
    setLogSink(previous_);
}

void Log_Capture::log(int priority, const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({priority, message});
}

void Log_Capture::trace(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    traces_.push_back(text);
}

std::vector<Log_Capture::Entry> Log_Capture::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> Log_Capture::traces() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return traces_;
}

bool Log_Capture::has(int priority, const std::string& message) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_) {
        // Both priority and text must match exactly.
        if (entry.priority == priority && entry.message == message) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Log_Capture::messagesStartingWith(int priority, const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> messages;
    for (const Entry& entry : entries_) {
        // rfind from position 0 tests only the start, so an empty prefix matches every message of
        // that priority.
        if (entry.priority == priority && entry.message.rfind(prefix, 0) == 0) {
            messages.push_back(entry.message);
        }
    }
    return messages;
}

bool Log_Capture::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_) {
        // Any priority matches, and an empty text matches as soon as one message exists.
        if (entry.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void Log_Capture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Traces are dropped too.
    entries_.clear();
    traces_.clear();
}
