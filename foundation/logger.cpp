/*
 * Formats printf-style log and trace texts and hands them to the installed sink, which starts as
 * the syslog sink; the sink pointer is swapped atomically, so each call reaches either the old
 * sink or the new one.
 */
#include "foundation/logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <syslog.h>
#include <string>

namespace {

Syslog_Sink syslogSink;
// Never null: setLogSink puts the syslog sink back when given null.
std::atomic<Log_Sink_Iface*> currentSink{&syslogSink};

// Short texts are formatted once on the stack; long ones (a whole report in
// an error line) straight into their string.
std::string formatText(const char* format, va_list args)
{
    char small[512];
    va_list copy;
    // args is read twice, so the first, measuring pass reads a copy.
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    // A formatting error (negative) and an empty result both give an empty string.
    if (length <= 0) {
        return std::string();
    }
    if (static_cast<std::size_t>(length) < sizeof(small)) {
        return std::string(small, static_cast<std::size_t>(length));
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    // The size passed counts the terminator, which lands on the string's own trailing null; e.g.
    // 600 characters passes 601.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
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
