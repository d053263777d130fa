#pragma once
// Logging facade: every log line and standard-output trace of the service goes
// through here, so tests can capture the texts (syslog drops them silently when
// no daemon runs).

#include <string>

class Log_Sink_Iface {
public:
    virtual ~Log_Sink_Iface() = default;
    // One syslog message with its priority (LOG_ERR, LOG_INFO, ...).
    virtual void log(int priority, const std::string& message) = 0;
    // One trace that the service writes to standard output.
    virtual void trace(const std::string& text) = 0;
};

// Production sink: syslog for messages, standard output for traces.
class Syslog_Sink : public Log_Sink_Iface {
public:
    void log(int priority, const std::string& message) override;
    void trace(const std::string& text) override;
};

// Installs a sink and returns the previous one; null restores the syslog sink.
Log_Sink_Iface* setLogSink(Log_Sink_Iface* sink);

void logMessage(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
