/*
 * Builds the files for the upload archives. The archive name is made of the temp directory, a
 * prefix, the machine's serial and the local time. Temp files are made through mkstemp. A zip step
 * deletes its source afterwards. The serial is read from the local web service each time a name is
 * built.
 */
#include "commands/upload_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "foundation/compress_file_request.h"
#include "foundation/deflate_file.h"
#include "foundation/ws_parameters.h"
#include "foundation/zip.h"

namespace {

std::string serialForName(const Command_Environment& environment)
{
    Curl_Data_Transfer transfer(environment.transfers);
    WS_Parameters parameters(environment.webService.host, environment.webService.port, &transfer,
                             WS_RESOURCE_PARAMETERS, "/data/General/Serial");
    std::string serial;
    parameters.read(serial);  // a failed read leaves its failure text, which stands in for the serial
    // Every byte outside ASCII letters and digits becomes '_', each byte of a multi-byte character
    // included, so "AB-12 x" becomes "AB_12_x".
    for (char& c : serial) {
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit) {
            c = '_';
        }
    }
    return serial;
}

std::string localTimeForName(const Command_Environment& environment)
{
    const std::time_t now = static_cast<std::time_t>(wallClockSeconds(environment));
    std::tm local{};
    localtime_r(&now, &local);
    char text[256];
    // strftime returns 0 when the text does not fit, which would leave an empty time part rather
    // than unterminated bytes.
    const size_t length = std::strftime(text, sizeof(text), "%b_%d_%Y_%H_%M_%S", &local);
    return std::string(text, length);
}

} // namespace

std::string buildUploadArchiveName(const std::string& prefix, const Command_Environment& environment)
{
    return environment.tempDirectory + "/" + prefix + "_" + serialForName(environment) + "_" +
           localTimeForName(environment) + ".zip";
}

std::string buildLogArchiveName()
{
    // Uses a default-constructed environment, so the directory and the web service are that
    // environment's defaults.
    return buildUploadArchiveName("log", Command_Environment());
}

std::string fileNameOf(const std::string& path)
{
    const size_t separator = path.find_last_of('/');
    // With no slash the whole path is the name; a path ending in '/' gives an empty name.
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

Temp_File createTempFile(const std::string& templatePath)
{
    Temp_File file;
    file.templatePath = templatePath;
    // mkstemp rewrites its buffer even when it fails; the template is kept as given.
    std::vector<char> name(templatePath.begin(), templatePath.end());
    name.push_back('\0');
    // errno is cleared so that a success records the text for 0 instead of a stale error.
    errno = 0;
    file.descriptor = mkstemp(name.data());
    char buffer[256];
    file.errorText = strerror_r(errno, buffer, sizeof(buffer));
    if (file.descriptor >= 0) {
        file.path = name.data();
        // Only the path is handed on; the descriptor is closed here and keeps its number just for
        // failureText.
        close(file.descriptor);
    }
    return file;
}

std::string Temp_File::failureText() const
{
    return "File <" + templatePath + ">, fd resp <" + std::to_string(descriptor) + ">, <" + errorText + ">";
}

int zipAndRemoveSource(const std::string& source, const std::string& archive)
{
    int result = 0;
    {
        zip zipper;  // closes what a failure left open before the archive is removed
        Deflate_File deflater(&zipper);
        result = Compress_File_Request(source, archive, &deflater).execute();
    }
    // Removal waits until the block has ended and the zipper and deflater are gone. The source is
    // removed in every case, the archive only when the zip failed.
    std::remove(source.c_str());
    if (result != 0) {
        std::remove(archive.c_str());
    }
    return result;
}
