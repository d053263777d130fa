// The application state file as the service reads it back at start-up: the
// saved command queue, the start and check-in times and the run time.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/application_state_mgr.h"
#include "foundation/linux_fs_file.h"
#include "foundation/logger.h"
#include "foundation/read_json_file.h"

namespace {

class Silent_Sink : public Log_Sink_Iface {
public:
    void log(int, const std::string&) override {}
    void trace(const std::string&) override {}
};

class Fixed_Time : public Current_Time_Iface {
public:
    std::string getTimestamp() override { return "2026-12-12T16:00:00Z"; }
};

std::string scratchDirectory()
{
    char pattern[] = "/tmp/fuzz_state_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Silent_Sink sink;
    setLogSink(&sink);
    static const std::string directory = scratchDirectory();
    const std::string path = directory + "/" + Application_State_Mgr::kStateFileName;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    Read_Json_File reader(path, "");
    Linux_FS_File writer(directory);
    Fixed_Time timestamps;
    Application_State_Mgr state(&reader, &writer, directory, &timestamps);
    std::string out;
    state.getState("cmd_state", out);
    state.getState("time", out);
    state.runTimeSeconds();
    return 0;
}
