// Zip archives as the firmware unpacking reads them: listed, then every entry
// extracted into a scratch directory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/inflate_archive.h"
#include "foundation/linux_fs_file.h"
#include "foundation/un_zip.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogging();
    // Static, so the scratch directory is fetched once and shared by every run.
    static const std::string directory = fuzz::scratchDirectory("fuzz_zip");
    const std::string archive = directory + "/archive.zip";
    const std::string destination = directory + "/out";
    // Emptied before each run so files extracted from one input cannot affect the next.
    std::filesystem::remove_all(destination);
    std::filesystem::create_directories(destination);

    // When the file cannot be opened for writing, open() below still runs on whatever archive file
    // is already there.
    if (FILE* file = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    Linux_FS_File writer(destination);
    un_zip reader;
    Inflate_Archive inflater(&writer, &reader);
    std::vector<std::string> names;
    // Extraction runs only when open() returns a value above zero.
    if (inflater.open(archive, names) > 0) {
        inflater.extractAll();
    }
    return 0;
}
