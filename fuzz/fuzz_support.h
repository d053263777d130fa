#pragma once
// What every fuzz target needs around the code it feeds: no log output (it
// would drown the fuzzer's own), and a scratch directory of its own.

#include <cstdlib>
#include <string>

#include "foundation/logger.h"

namespace fuzz {

class Silent_Sink : public Log_Sink_Iface {
public:
    void log(int, const std::string&) override {}
    void trace(const std::string&) override {}
};

// Sends every log message and trace of the process nowhere.
inline void silenceLogging()
{
    static Silent_Sink sink;
    setLogSink(&sink);
}

// A new directory under /tmp named after name, or "/tmp" when none can be made.
inline std::string scratchDirectory(const std::string& name)
{
    std::string pattern = "/tmp/" + name + "_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string("/tmp");
}

} // namespace fuzz
