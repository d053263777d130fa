#pragma once
// Captures every log message and trace while it lives (installs itself as the
// logging facade's sink, restores the previous sink afterwards).

#include <mutex>
#include <string>
#include <vector>

#include "foundation/logger.h"

class Log_Capture : public Log_Sink_Iface {
public:
    struct Entry {
        int priority;
        std::string message;
    };

    Log_Capture();
    ~Log_Capture() override;
    Log_Capture(const Log_Capture&) = delete;
    Log_Capture& operator=(const Log_Capture&) = delete;

    void log(int priority, const std::string& message) override;
    void trace(const std::string& text) override;

    std::vector<Entry> entries() const;
    std::vector<std::string> traces() const;
    // True when a message with this priority and exactly this text was logged.
    bool has(int priority, const std::string& message) const;
    // The messages with this priority that start with prefix, in order.
    std::vector<std::string> messagesStartingWith(int priority, const std::string& prefix) const;
    // True when any message contains the text.
    bool contains(const std::string& text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::string> traces_;
    Log_Sink_Iface* previous_;
};
