// The application state file as the service reads it back at start-up: the
// saved command queue, the start and check-in times and the run time.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/application_state_mgr.h"
#include "foundation/linux_fs_file.h"
#include "foundation/read_json_file.h"
#include "fuzz/fuzz_support.h"

namespace {

class Fixed_Time : public Current_Time_Iface {
public:
    std::string getTimestamp() override { return "2026-12-12T16:00:00Z"; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogging();
    static const std::string directory = fuzz::scratchDirectory("fuzz_state");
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
