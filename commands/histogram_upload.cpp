/*
 * Serves the upload-histograms command, and keeps no state between calls.
 * runUploadHistogramsCommand parses the message. histogramAnswer finds the upload URL, reads the
 * histograms resource from the local web service and parses it as JSON. uploadHistograms writes
 * that JSON to a temp file, zips it into an archive, uploads the archive in ranges and then asks
 * the web service to reset the histograms. Each failing step returns a FAILURE answer with its own
 * detail code; the reset is tried only after an upload that returned 0.
 */
#include "commands/histogram_upload.h"

#include <cstdio>
#include <fstream>
#include <syslog.h>

#include "commands/command_message.h"
#include "commands/upload_files.h"
#include "foundation/logger.h"
#include "foundation/status_codes.h"
#include "foundation/ws_images.h"
#include "foundation/ws_parameters.h"

namespace {

// The stream's fail state stays set once set, so the result also reports a failed open or write,
// not only a failed close.
bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    return !file.fail();
}

// Zips and uploads the histograms text; the answer.
std::string uploadHistograms(const Command_Message& command, const std::string& url, const std::string& text,
                             const Command_Environment& environment)
{
    // An empty path means no temp file could be made; the template, descriptor and error text then
    // go only into the log.
    const Temp_File temp = createTempFile(environment.tempDirectory + "/Histo-XXXXXX");
    if (temp.path.empty()) {
        logMessage(LOG_ERR, "Failed to create temp file <%s>, with fd resp <%d>, <%s>", temp.templatePath.c_str(),
                   temp.descriptor, temp.errorText.c_str());
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_TEMP_LOG_FAIL_CREATE,
                              temp.failureText());
    }
    logMessage(LOG_DEBUG, "Created temp file <%s>, <%s>", temp.path.c_str(), temp.errorText.c_str());
    // A short file would be uploaded as the histograms and then the machine's counts reset: stop here.
    if (!writeText(temp.path, text)) {
        logMessage(LOG_ERR, "Failed to write histograms to <%s>", temp.path.c_str());
        // The partial file is removed so nothing short is left behind or zipped later.
        std::remove(temp.path.c_str());
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_TEMP_LOG_FAIL_CREATE,
                              "File <" + temp.path + "> could not be written");
    }

    const std::string archive = buildUploadArchiveName("histodata", environment);
    // A nonzero code from zipping is passed back as the answer's detail text.
    const int zipped = zipAndRemoveSource(temp.path, archive);
    if (zipped != 0) {
        logMessage(LOG_ERR, "Histogram compression failed <%d>", zipped);
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_COMPRESSION_FAILED,
                              std::to_string(zipped));
    }
    logMessage(LOG_INFO, "Histogram compressed successfully.");

    Curl_Data_Transfer uploader(environment.transfers);
    std::string response;
    const int uploaded = uploader.uploadFileInRanges(url, response, archive);
    // The archive is removed whether or not the upload worked; the answer still names it through
    // fileNameOf, which needs only the path string.
    std::remove(archive.c_str());
    if (uploaded != 0) {
        logMessage(LOG_ERR, "Histograms upload failed <%d>", uploaded);
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_PAYLOAD_FAIL_SEND, fileNameOf(archive));
    }
    logMessage(LOG_INFO, "Histograms uploaded successfully.");
    // Counts added between the read and this reset are lost: the machine offers only "reset all".
    Curl_Data_Transfer transfer(environment.transfers);
    // A fresh transfer and a WS_Images writer with action "reset" send the value "a" to
    // /histograms. A nonzero result is only logged, so the answer stays SUCCESS even when the
    // counts were not reset.
    WS_Images reset(environment.webService.host, environment.webService.port, &transfer, "reset");
    std::string reply;
    if (reset.write(reply, "/histograms", "a") != 0) {
        logMessage(LOG_ERR, "Histogram reset command failed <%s>.", reply.c_str());
    }
    return command.answer(COMMAND_STATUS_SUCCESS, COMMAND_STATUS_DETAIL_UPLOAD_SUCCEEDED, fileNameOf(archive));
}

std::string histogramAnswer(const Command_Message& command, const Command_Environment& environment)
{
    // A null URL means the message names no upload destination; nothing is read from the machine
    // then.
    const std::string* url = uploadDestinationUrl(command.document());
    if (url == nullptr) {
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_NO_UPLOAD_DEST);
    }
    logMessage(LOG_DEBUG, "Upload url <%s>", url->c_str());

    Curl_Data_Transfer transfer(environment.transfers);
    WS_Parameters reader(environment.webService.host, environment.webService.port, &transfer,
                         WS_RESOURCE_HISTOGRAMS, "/data");
    std::string text;
    if (reader.read(text) != 0) {
        logMessage(LOG_ERR, "Failed to get histograms resource <%s>", text.c_str());
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_HISTOGRAM_FAIL_RETRIEVE);
    }
    nlohmann::json histograms;
    Json_Parse_Failure failure;
    // On a parse failure the answer carries parseFailureText built from the raw text and the
    // failure record.
    if (!parseJsonLogged(text, histograms, "Exception when trying to parse histograms <" + text + ">.", failure)) {
        return command.answer(COMMAND_STATUS_FAILURE, COMMAND_STATUS_DETAIL_HISTOGRAM_PARSE_FAIL,
                              parseFailureText(text, failure));
    }
    // The document is dumped compact, with indent -1, and invalid UTF-8 is replaced rather than
    // thrown on. Bytes that are not valid UTF-8 therefore cannot abort the upload.
    const std::string answer = uploadHistograms(
        command, *url, histograms.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), environment);
    logMessage(LOG_DEBUG, "Histogram response payload <%s>", answer.c_str());
    return answer;
}

} // namespace

std::string runUploadHistogramsCommand(const std::string& message, const Command_Environment& environment)
{
    // A message that cannot be parsed gets its own answer before any web-service call is made.
    const Command_Message command(message, "upload histogram", environment.webService);
    if (!command.parsed()) {
        return command.parseFailureAnswer();
    }
    return histogramAnswer(command, environment);
}
