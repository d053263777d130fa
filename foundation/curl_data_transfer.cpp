/*
 * Carries out the program's HTTP transfers with libcurl. get reuses one kept handle when no other
 * thread holds it; post, postWithStatus and upload send a body on a fresh handle through sendBody;
 * uploadFile PUTs a whole file. uploadFileInRanges first creates the remote file at its full size
 * (createRemoteFile) and then PUTs it piece by piece with x-ms-range headers (uploadRemoteRanges),
 * reading each piece with pread so that retries and rewinds resend the same bytes. Failures return
 * the libcurl code and, on most paths, put its text into response.
 */
#include "foundation/curl_data_transfer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <curl/curl.h>

#include "foundation/logger.h"

namespace {

using Curl_Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Header_List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Closes the file when the handle leaves scope, so every early return in the upload paths closes
// it.
struct File_Closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File_Handle = std::unique_ptr<FILE, File_Closer>;

Curl_Handle newHandle()
{
    return Curl_Handle(curl_easy_init(), &curl_easy_cleanup);
}

// If an append fails, the partial list is freed and a null list is returned; every caller passes
// at least one line, so a null list means an allocation failed.
Header_List makeHeaders(const std::vector<std::string>& lines)
{
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        curl_slist* extended = curl_slist_append(list, line.c_str());
        if (extended == nullptr) {
            curl_slist_free_all(list);
            return Header_List(nullptr, &curl_slist_free_all);
        }
        list = extended;
    }
    return Header_List(list, &curl_slist_free_all);
}

// Relies on the GNU strerror_r, which returns a pointer either into buffer or to a static message;
// the text is copied into the string before buffer goes out of scope.
std::string errnoText(int error)
{
    char buffer[256];
    return strerror_r(error, buffer, sizeof(buffer));
}

// Reply bodies that nobody reads are dropped instead of going to standard output.
size_t discardBody(char*, size_t size, size_t count, void*)
{
    // Taking every byte matters: returning less would make libcurl end the transfer with a write
    // error.
    return size * count;
}

// Options every request shares: no signals (threads), the connect time-out.
void setCommonOptions(CURL* curl, const std::string& url, const Curl_Timeouts& timeouts)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
}

// A file-storage request that stalls (below 1 byte/s for the stall time) fails.
void setStallLimit(CURL* curl, const Curl_Timeouts& timeouts)
{
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count()));
}

// Pre-signed storage URLs come from the cloud: only http and https may be
// followed, never file:// or another protocol that reaches the board itself.
void allowOnlyHttp(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

// One range of the file being uploaded. Reads are positioned (pread), so each
// request carries exactly bytes [start, start + length) however often libcurl
// reads or rewinds.
struct Range_Source {
    int descriptor;
    long long start;
    long long length;
    long long sent;
};

// Hands libcurl the next part of the range. With length 100, 60 already sent and room for 64, it
// reads 40 bytes at start + 60; once sent reaches length it returns 0, which ends the body.
size_t readRange(char* buffer, size_t size, size_t count, void* data)
{
    Range_Source* source = static_cast<Range_Source*>(data);
    const long long wanted = std::min<long long>(static_cast<long long>(size * count),
                                                 source->length - source->sent);
    if (wanted <= 0) {
        return 0;
    }
    const ssize_t got = pread(source->descriptor, buffer, static_cast<size_t>(wanted),
                              static_cast<off_t>(source->start + source->sent));
    if (got <= 0) {
        // A read error or a file that shrank: the range cannot be sent whole.
        return CURL_READFUNC_ABORT;
    }
    source->sent += got;
    return static_cast<size_t>(got);
}

// libcurl calls this to rewind the body, for example before resending it after a redirect. Offsets
// are relative to the range's start, and only absolute offsets within [0, length] are accepted.
int seekRange(void* data, curl_off_t offset, int origin)
{
    Range_Source* source = static_cast<Range_Source*>(data);
    if (origin != SEEK_SET || offset < 0 || offset > source->length) {
        return CURL_SEEKFUNC_FAIL;
    }
    source->sent = offset;
    return CURL_SEEKFUNC_OK;
}

// "testlog" followed by the file path's tail from its last separator on.
std::string remoteName(const std::string& filePath)
{
    // "/var/log/a.txt" gives "testlog/a.txt" and a bare "a.txt" gives "testlog/a.txt"; a backslash
    // also counts as a separator, and the kept tail starts with it.
    const size_t separator = filePath.find_last_of("/\\");
    if (separator == std::string::npos) {
        return "testlog/" + filePath;
    }
    return "testlog" + filePath.substr(separator);
}

// Where a GET writes its reply: the body is sized once, from the length the
// reply announces, instead of growing with every piece that arrives.
struct Reply_Sink {
    CURL* curl;
    std::string* body;
    bool sized = false;
};

// Larger announced lengths are not trusted for the first allocation.
constexpr curl_off_t kMaxReplyReserve = 16 * 1024 * 1024;

// On the first piece only, the announced length is read and reserved when it lies between 1 and 16
// MiB. An absent or larger length just lets the body grow as pieces arrive.
size_t writeReply(char* contents, size_t size, size_t count, void* data)
{
    Reply_Sink* sink = static_cast<Reply_Sink*>(data);
    if (!sink->sized) {
        sink->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 && length <= kMaxReplyReserve) {
            sink->body->reserve(sink->body->size() + static_cast<size_t>(length));
        }
    }
    return curlWriteToString(contents, size, count, sink->body);
}

} // namespace

// Appends to the reply, so whatever the string held before the transfer stays in front of it.
size_t curlWriteToString(char* contents, size_t size, size_t count, void* data)
{
    static_cast<std::string*>(data)->append(contents, size * count);
    return size * count;
}

// fread returns whole items, so the byte count is items * size; 0 at end of file ends the upload
// body.
size_t curlReadFromFile(char* buffer, size_t size, size_t count, void* data)
{
    const size_t items = std::fread(buffer, size, count, static_cast<FILE*>(data));
    std::fprintf(stderr, "*** We read %lld bytes from file\n", static_cast<long long>(items * size));
    return items * size;
}

Curl_Data_Transfer::Curl_Data_Transfer(Curl_Timeouts timeouts) : timeouts_(timeouts) {}

void Curl_Data_Transfer::Handle_Cleanup::operator()(void* handle) const
{
    curl_easy_cleanup(handle);
}

// try_to_lock never waits: a concurrent caller gets a private handle that is cleaned up on return.
// curl_easy_reset clears the options but keeps live connections and caches, so repeated GETs can
// reuse a connection.
int Curl_Data_Transfer::get(const std::string& url, std::string& response)
{
    // The kept handle (options cleared, connections kept), or one of its own
    // when another thread is using it.
    std::unique_lock<std::mutex> keptLock(keptMutex_, std::try_to_lock);
    Curl_Handle own(nullptr, &curl_easy_cleanup);
    CURL* curl = nullptr;
    if (keptLock.owns_lock()) {
        if (kept_) {
            curl_easy_reset(kept_.get());
        } else {
            kept_.reset(curl_easy_init());
        }
        curl = kept_.get();
    } else {
        own = newHandle();
        curl = own.get();
    }
    // A null handle means curl_easy_init failed, either for the kept handle or for a private one.
    if (curl == nullptr) {
        response = curl_easy_strerror(CURLE_FAILED_INIT);
        return CURLE_FAILED_INIT;
    }
    setCommonOptions(curl, url, timeouts_);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
    // The sink lives on the stack and is only written during curl_easy_perform, which returns
    // before it goes out of scope.
    Reply_Sink sink{curl, &response};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        logTrace("failed: %s\n", curl_easy_strerror(result));
        // On failure the partial reply is replaced by libcurl's error text; callers tell the two
        // apart by the return code.
        response = curl_easy_strerror(result);
    }
    return result;
}

int Curl_Data_Transfer::post(const std::string& url, std::string& response, const std::string& body)
{
    long httpStatus = 0;
    return postWithStatus(url, response, body, httpStatus);
}

int Curl_Data_Transfer::postWithStatus(const std::string& url, std::string& response, const std::string& body,
                                       long& httpStatus)
{
    logTrace("%s\n", url.c_str());
    logTrace("%s\n", body.c_str());
    return sendBody(url, response, body, "Content-Type: application/json", false, &httpStatus);
}

int Curl_Data_Transfer::upload(const std::string& url, std::string& response, const std::string& body)
{
    return sendBody(url, response, body, "Content-Type: application/octet-stream", true);
}

int Curl_Data_Transfer::sendBody(const std::string& url, std::string& response, const std::string& body,
                                 const char* contentType, bool verbose, long* httpStatus)
{
    // Zeroed first, so a transfer that fails reports HTTP status 0.
    if (httpStatus != nullptr) {
        *httpStatus = 0;
    }
    Curl_Handle curl = newHandle();
    Header_List headers = makeHeaders({contentType});
    if (!curl || !headers) {
        response = curl_easy_strerror(CURLE_FAILED_INIT);
        return CURLE_FAILED_INIT;
    }
    setCommonOptions(curl.get(), url, timeouts_);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // libcurl does not copy POSTFIELDS, so body must live until perform returns. The explicit size
    // makes libcurl send every byte, including NUL bytes, instead of measuring the text with
    // strlen.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, curlWriteToString);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
    if (verbose) {
        curl_easy_setopt(curl.get(), CURLOPT_VERBOSE, 1L);
    }
    const CURLcode result = curl_easy_perform(curl.get());
    if (result != CURLE_OK) {
        logTrace("failed: %s\n", curl_easy_strerror(result));
        response = curl_easy_strerror(result);
    } else if (httpStatus != nullptr) {
        // FAILONERROR is not set here, so a 4xx or 5xx reply still returns CURLE_OK, and the
        // caller must check httpStatus.
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, httpStatus);
    }
    return result;
}

// PUTs a whole file, with its size taken from fstat. Only HTTP 200 counts as success; any other
// status gives CURLE_UPLOAD_FAILED and leaves response unchanged.
int Curl_Data_Transfer::uploadFile(const std::string& url, std::string& response, const std::string& filePath)
{
    File_Handle file(std::fopen(filePath.c_str(), "rb"));
    struct stat status {};
    if (!file || fstat(fileno(file.get()), &status) != 0) {
        logTrace("failed to open file.\n");
        response = curl_easy_strerror(CURLE_READ_ERROR);
        return CURLE_READ_ERROR;
    }
    Curl_Handle curl = newHandle();
    if (!curl) {
        response = curl_easy_strerror(CURLE_FAILED_INIT);
        return CURLE_FAILED_INIT;
    }
    setCommonOptions(curl.get(), url, timeouts_);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, curlReadFromFile);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, file.get());
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    // With the size known, libcurl sends a Content-Length header instead of a chunked body.
    curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(status.st_size));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discardBody);
    CURLcode result = curl_easy_perform(curl.get());
    if (result == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
        if (code == 200) {
            logMessage(LOG_INFO, "Curl upload file sent and processed");
        } else {
            logMessage(LOG_ERR, "Curl upload failed <%d>", static_cast<int>(code));
            result = CURLE_UPLOAD_FAILED;
        }
    } else {
        logMessage(LOG_ERR, "Curl failed to send upload request <%d>, <%s>", result, curl_easy_strerror(result));
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(result));
        response = curl_easy_strerror(result);
    }
    return result;
}

// Returns the stat result or -1 for local failures, the libcurl code for remote ones, and 0 on
// success. response is never filled on this path.
int Curl_Data_Transfer::uploadFileInRanges(std::string url, std::string& response, std::string filePath)
{
    struct stat status {};
    const int statResult = stat(filePath.c_str(), &status);
    if (statResult != 0) {
        logMessage(LOG_ERR, "Failed to get log file size. <%d>, <%s>", statResult, errnoText(errno).c_str());
        return statResult;
    }
    // Sizes and ranges travel as 32-bit counts; a larger file cannot be described.
    if (status.st_size > INT_MAX) {
        logMessage(LOG_ERR, "Log file too large to upload. <%lld> bytes", static_cast<long long>(status.st_size));
        return -1;
    }
    const int size = static_cast<int>(status.st_size);
    File_Handle file(std::fopen(filePath.c_str(), "rb"));
    if (!file) {
        logMessage(LOG_ERR, "Failed to get log file handle. <%s>", errnoText(errno).c_str());
        return -1;
    }
    const size_t question = url.find('?');
    if (question == std::string::npos) {
        logMessage(LOG_ERR, "Failed to find question mark in upload address");
        return -1;
    }
    url.insert(question, remoteName(filePath));
    std::string rangeUrl = url;
    rangeUrl.insert(rangeUrl.find('?') + 1, "comp=range&");

    int result = createRemoteFile(url, response, size);
    if (result != CURLE_OK) {
        logMessage(LOG_ERR, "Failed to initialize file in Azure file service. <%d>, <%s>", result,
                   curl_easy_strerror(static_cast<CURLcode>(result)));
        return result;
    }
    result = uploadRemoteRanges(rangeUrl, response, size, file.get());
    // The file is closed as soon as the ranges are sent, before any logging.
    file.reset();
    if (result != CURLE_OK) {
        logMessage(LOG_ERR, "Failed to update file in Azure file service. <%d>, <%s>", result,
                   curl_easy_strerror(static_cast<CURLcode>(result)));
        return result;
    }
    return 0;
}

// Creates the remote file empty but at its final size, which the range writes then fill.
// FAILONERROR turns an HTTP status of 400 or above into CURLE_HTTP_RETURNED_ERROR.
int Curl_Data_Transfer::createRemoteFile(const std::string& url, std::string&, int size)
{
    Curl_Handle curl = newHandle();
    if (!curl) {
        logMessage(LOG_ERR, "Failed to create curl handle (initialize).");
        return CURLE_FAILED_INIT;
    }
    Header_List headers = makeHeaders({
        "x-ms-type: file",
        "x-ms-content-length: " + std::to_string(size),
        "x-ms-file-permission: inherit",
        "x-ms-file-attributes: none",
        "x-ms-file-creation-time: now",
        "x-ms-file-last-write-time: now",
        "Content-Length: 0",
    });
    if (!headers) {
        return CURLE_OUT_OF_MEMORY;
    }
    setCommonOptions(curl.get(), url, timeouts_);
    // Without it a storage that never answers would hold the uploading thread for ever.
    setStallLimit(curl.get(), timeouts_);
    allowOnlyHttp(curl.get());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "PUT");
    // Redirects are followed, but allowOnlyHttp keeps them to http and https.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    // A URL without a scheme is treated as https.
    curl_easy_setopt(curl.get(), CURLOPT_DEFAULT_PROTOCOL, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discardBody);
    return curl_easy_perform(curl.get());
}

// One handle serves every range, so the connection can be kept between requests. The callbacks
// hold source by address, so reassigning it for each range changes what they read.
int Curl_Data_Transfer::uploadRemoteRanges(const std::string& url, std::string&, int size, FILE* file)
{
    Curl_Handle curl = newHandle();
    if (!curl) {
        logMessage(LOG_ERR, "Failed to create curl handle (update).");
        return CURLE_FAILED_INIT;
    }
    Range_Source source{fileno(file), 0, 0, 0};
    setCommonOptions(curl.get(), url, timeouts_);
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_DEFAULT_PROTOCOL, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, readRange);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &source);
    curl_easy_setopt(curl.get(), CURLOPT_SEEKFUNCTION, seekRange);
    curl_easy_setopt(curl.get(), CURLOPT_SEEKDATA, &source);
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    setStallLimit(curl.get(), timeouts_);
    allowOnlyHttp(curl.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discardBody);

    int offset = 0;
    int attempts = kRangeAttempts;
    int result = CURLE_OK;
    while (offset < size && attempts > 0) {
        // With a range size of 4 and a size of 10, the ranges are bytes=0-3, 4-7 and 8-9.
        const int length = std::min(kRangeSize, size - offset);
        Header_List headers = makeHeaders({
            "Content-Length: " + std::to_string(length),
            "x-ms-range: bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1),
            "x-ms-write: update",
            "Content-Type: application/octet-stream",
        });
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE, static_cast<long>(length));
        // sent restarts at 0, so a retried range is sent again from its start.
        source = Range_Source{fileno(file), offset, length, 0};
        // A header list that could not be built counts as a failed attempt.
        result = headers ? curl_easy_perform(curl.get()) : CURLE_OUT_OF_MEMORY;
        // The list is detached before it is freed at the end of the iteration, so the handle never
        // keeps a pointer to freed headers.
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, nullptr);
        if (result == CURLE_OK) {
            offset += length;
            logMessage(LOG_INFO, "Uploaded %d/%d bytes", offset, size);
        } else {
            // The attempt budget covers the whole upload, not each range. A failed range is
            // retried at the same offset, and when the budget runs out the last failure is
            // returned. A size of 0 sends nothing and returns CURLE_OK.
            attempts -= 1;
            logMessage(LOG_ERR, "Upload failed, %d attempts remain", attempts);
        }
    }
    return result;
}
