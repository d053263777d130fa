#include "foundation/logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <syslog.h>
#include <vector>

namespace {

Syslog_Sink syslogSink;
std::atomic<Log_Sink_Iface*> currentSink{&syslogSink};

std::string formatText(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

} // namespace

void Syslog_Sink::log(int priority, const std::string& message)
{
    syslog(priority, "%s", message.c_str());
}

void Syslog_Sink::trace(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

Log_Sink_Iface* setLogSink(Log_Sink_Iface* sink)
{
    return currentSink.exchange(sink != nullptr ? sink : &syslogSink);
}

void logMessage(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    currentSink.load()->log(priority, text);
}

void logTrace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    currentSink.load()->trace(text);
}
