/*
 * Fetches a firmware job's certificate and package with libcurl into stage files, reporting each
 * step through the step context. Both transfers share setTransferOptions and writeBody, which
 * appends to the file through a Body_Sink that caps its size; the package sink also drops the
 * bodies of non-2xx answers. The certificate gets one attempt. The package gets up to
 * packageAttempts, each resuming from the file's current length, and judgeDownload then compares
 * the file's size with "fileSource"."size". fotaStringAt and packageSize read the job document.
 */
#include "commands/fota_download.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include <curl/curl.h>

#include "foundation/json_lookup.h"
#include "foundation/linux_fs_file.h"
#include "foundation/logger.h"
#include "foundation/status_codes.h"

namespace {

using Curl_Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Gives the file's current length from fstat, or -1 when fstat fails. The file itself is the count
// of bytes written, so no counter has to survive a retry.
long long sizeOf(int fd)
{
    struct stat status {};
    return fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// Where one transfer's body goes: the file, up to a limit, and (for the
// package) only when the answer is 2xx, so an error page never enters it.
struct Body_Sink {
    // Used only when only2xx is set, to ask for the response code; the certificate sink leaves it
    // null.
    CURL* curl = nullptr;
    int fd = -1;
    long long limit = 0;     // the file never grows beyond this many bytes
    bool only2xx = false;
    bool overLimit = false;  // the body was cut at the limit
};

long responseCode(CURL* curl)
{
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// This is libcurl's write callback. Returning less than size * count makes curl_easy_perform stop
// with CURLE_WRITE_ERROR. Example with limit 1001 and 990 bytes already in the file: a 16-byte
// chunk leaves room for 11, so 11 bytes are written, overLimit is set and 0 ends the transfer.
size_t writeBody(char* data, size_t size, size_t count, void* userData)
{
    Body_Sink* sink = static_cast<Body_Sink*>(userData);
    const size_t length = size * count;
    if (sink->only2xx) {
        const long code = responseCode(sink->curl);
        if (code < 200 || code > 299) {
            // Reporting the whole length as taken discards the error body while the transfer runs
            // on. The file then keeps only bytes from earlier 2xx answers.
            return length;
        }
    }
    const long long have = sizeOf(sink->fd);
    if (have < 0) {
        // fstat failed: the transfer stops as a write error with overLimit unset, so the caller
        // counts it as a failed attempt.
        return 0;
    }
    // room is 0 once the file is at or past the limit, so nothing more is written.
    const long long room = sink->limit > have ? sink->limit - have : 0;
    const size_t accepted = static_cast<size_t>(std::min<long long>(room, static_cast<long long>(length)));
    if (!writeAll(sink->fd, data, accepted)) {
        return 0;
    }
    if (accepted < length) {
        sink->overLimit = true;
        return 0; // ends the transfer
    }
    return length;
}

// Options of both downloads: only http and https (the URLs come from the cloud),
// a connect time-out and the low-speed rule, so no server can hold the job for ever.
void setTransferOptions(CURL* curl, const std::string& url, Body_Sink& sink, const Fota_Download_Limits& limits)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from raising signals for its time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
}

// "fileSource"."size" as a whole number of bytes; false for anything else
// (a string, a fraction, a negative number, one too large to be a size).
bool packageSize(const nlohmann::json& doc, long long& size)
{
    const auto source = doc.find("fileSource");
    if (source == doc.end() || !source->is_object()) {
        return false;
    }
    const auto value = source->find("size");
    if (value == source->end()) {
        return false;
    }
    // An unsigned value above INT64_MAX is stored cast but refused by the return value.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        size = static_cast<long long>(number);
        return number <= static_cast<std::uint64_t>(INT64_MAX);
    }
    if (value->is_number_integer()) {
        size = value->get<std::int64_t>();
        return size >= 0;
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        constexpr double kExactLimit = 9007199254740992.0; // 2^53: doubles above it skip whole numbers
        // Whole, finite, non-negative doubles pass. For example, 1048576.0 is accepted, while
        // 1048576.5, -1.0 and 1e300 fail.
        if (std::isfinite(number) && number >= 0 && number <= kExactLimit && std::floor(number) == number) {
            size = static_cast<long long>(number);
            return true;
        }
    }
    return false;
}

} // namespace

const std::string* fotaStringAt(const nlohmann::json& doc, const std::string& dottedPath)
{
    const nlohmann::json* member = dottedLookup(doc, dottedPath);
    // The pointer refers into doc and stays valid only while doc is alive and unchanged. A member
    // that is a number, object or array yields null, as an absent one does.
    return member != nullptr && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

int downloadCertificate(const nlohmann::json& doc, const Fota_Step_Context& context)
{
    logMessage(LOG_DEBUG, "fota: Attempting to download signing cert.");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_DOWNLOAD_CERT);
    // curl_easy_cleanup frees the handle on every return path when it leaves scope; a null handle
    // means libcurl could not start.
    Curl_Handle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        logMessage(LOG_ERR, "fota: Cert download failed to init curl.");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_CERT_CURL_INIT_FAIL);
        return -1;
    }
    const std::string* name = fotaStringAt(doc, "certName");
    const std::string* url = fotaStringAt(doc, "certSource.presign");
    // The name must pass isStageFileName before the stage creates a file by it, since both name
    // and URL come from the job document.
    if (name == nullptr || !isStageFileName(*name) || url == nullptr) {
        logMessage(LOG_ERR, "fota: Cert download failed. No cert source");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_NO_CERTURL);
        return -1;
    }
    // File_Descriptor closes the descriptor on every return.
    const File_Descriptor file(context.stage().create(*name));
    if (file.get() < 0) {
        logMessage(LOG_ERR, "fota: Cert download failed to create file pointer.");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_CERT_FILE_PTR);
        return -1;
    }
    // A body beyond the cap is no certificate: the transfer fails.
    Body_Sink sink;
    sink.fd = file.get();
    // With curl null and only2xx unset, the certificate body is kept whatever the response code.
    // Past certificateMaxBytes, writeBody ends the transfer, so curl_easy_perform fails and the
    // step returns -1.
    sink.limit = context.limits().certificateMaxBytes;
    setTransferOptions(curl.get(), *url, sink, context.limits());
    const CURLcode result = curl_easy_perform(curl.get());
    if (result != CURLE_OK) {
        const std::string error = curl_easy_strerror(result);
        logMessage(LOG_ERR, "fota: Cert download failed. Curl easy perform error <%s>", error.c_str());
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_CERT_CURL_PERFORM, "<" + error + ">");
        return -1;
    }
    logMessage(LOG_ERR, "fota: Cert download completed.");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_CERT_COMPLETE);
    return 0;
}

namespace {

// A finished transfer (or one cut at the size limit): the size decides.
int judgeDownload(CURL* curl, int fd, long long expected, const Fota_Step_Context& context)
{
    // size is -1 if fstat fails, and that never equals a size packageSize accepted.
    const long long size = sizeOf(fd);
    const long code = responseCode(curl);
    // A non-2xx code is only reported. writeBody discarded that body, so the size alone decides
    // the result.
    if (code < 200 || code > 299) {
        logMessage(LOG_INFO, "fota: Received non 2XX http code %ld", code);
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_HTTP_CODE,
                       " Http code <" + std::to_string(code) + ">");
    }
    if (size == expected) {
        logMessage(LOG_INFO, "fota: Package Downloaded %lld bytes", size);
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_DOWNLOADED,
                       " " + std::to_string(size) + " bytes");
        return 0;
    }
    logMessage(LOG_INFO, "fota: Package size mismatch. Downloaded %lld bytes, expected %lld bytes", size, expected);
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_SIZE_MISMATCH,
                   " Downloaded " + std::to_string(size) + " bytes, expected " + std::to_string(expected) + " bytes");
    return -1;
}

} // namespace

int downloadPackage(const nlohmann::json& doc, const Fota_Step_Context& context)
{
    logMessage(LOG_DEBUG, "fota: Attempting to download Package.");
    context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_DOWNLOAD_PKG);
    Curl_Handle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        logMessage(LOG_ERR, "fota: Package download failed to init curl.");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_CURL_INIT_FAIL);
        return -1;
    }
    const std::string* name = fotaStringAt(doc, "packageName");
    const std::string* url = fotaStringAt(doc, "fileSource.presign");
    if (name == nullptr || !isStageFileName(*name) || url == nullptr) {
        logMessage(LOG_ERR, "fota: download package failed, no file source");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_URL);
        return -1;
    }
    long long expected = 0;
    // The size is checked before any file is made, so a document with no usable size leaves no
    // package file in the stage.
    if (!packageSize(doc, expected)) {
        logMessage(LOG_ERR, "fota: download package failed, no package size");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_NO_PKG_SIZE);
        return -1;
    }
    // /tmp is RAM on the board: a package that cannot fit is not fetched at all.
    const long long freeBytes = context.stage().freeBytes();
    // A negative freeBytes skips the check. For example, 50000000 bytes expected with 40000000
    // bytes free fails here without a transfer.
    if (freeBytes >= 0 && expected > freeBytes) {
        logMessage(LOG_ERR,
                   "fota: download package failed, package size <%lld> bytes exceeds the <%lld> bytes free in the "
                   "stage",
                   expected, freeBytes);
        // The detail's message says the size is missing; the text says what is wrong.
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_NO_PKG_SIZE,
                       " Package size <" + std::to_string(expected) + "> bytes exceeds the <" +
                           std::to_string(freeBytes) + "> bytes free in the stage.");
        return -1;
    }
    // Made afresh here: only bytes of this job are ever resumed.
    const File_Descriptor file(context.stage().create(*name));
    if (file.get() < 0) {
        logMessage(LOG_ERR, "Couldn't create a file pointer");
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_FILE_PTR);
        return -1;
    }
    Body_Sink sink;
    sink.curl = curl.get();
    sink.fd = file.get();
    // One byte beyond the expected size is enough to judge a mismatch; an endless body stops there.
    sink.limit = expected < INT64_MAX ? expected + 1 : expected;
    sink.only2xx = true;
    setTransferOptions(curl.get(), *url, sink, context.limits());

    const int attempts = context.limits().packageAttempts;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Each attempt resumes at the file's current length, so bytes written by earlier attempts
        // are not fetched again. On the first attempt the new file is empty and this is 0.
        curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(sizeOf(file.get())));
        const CURLcode result = curl_easy_perform(curl.get());
        // A write error counts as a finished transfer only when writeBody cut it at the limit. A
        // write error from a failed fstat or write is retried like a network error.
        if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && sink.overLimit)) {
            return judgeDownload(curl.get(), file.get(), expected, context);
        }
        // Only failures to resolve or connect pause before the next attempt; other errors retry at
        // once. The default limits allow 150 attempts with 5000 ms pauses.
        if (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT) {
            context.sleeper().sleepFor(context.limits().retryPause);
        }
        const std::string error = curl_easy_strerror(result);
        // On the last attempt the failure is reported as final instead of as a retry.
        if (attempt == attempts) {
            logMessage(LOG_ERR, "fota: Package download; curl error: %s. Curl code %d ", error.c_str(), result);
            context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_RETRY_FAILED,
                           "Package download; curl code <" + std::to_string(result) + ">: " + error);
            return -1;
        }
        const int remaining = attempts - attempt;
        logMessage(LOG_ERR, "Retry download, %d attempts remain. Curl code %d.", remaining, result);
        context.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_PKG_RETRY,
                       "Retry download, " + std::to_string(remaining) + " attempts remain. Curl code <" +
                           std::to_string(result) + ">");
    }
    // Reached only when packageAttempts is zero or negative, with no transfer tried.
    return -1;
}
