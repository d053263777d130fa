/*
 * Tests Curl_Data_Transfer's get, post, upload, uploadFile and uploadFileInRanges against local
 * HTTP servers: a web service that records posts, a file storage that records creates and range
 * writes and can fail or redirect them, and a socket that never answers. Each method returns 0 or
 * a libcurl error code and puts the reply body, or libcurl's error text on failure, into the
 * caller's string. The range upload creates the remote file first and then writes it in 65536-byte
 * ranges, drawing on one budget of 150 attempts for the whole file. Log_Capture checks the traces
 * and log messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include <chrono>
#include <filesystem>
#include <optional>
#include <memory>
#include <random>
#include <syslog.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <httplib.h>

#include "foundation/curl_data_transfer.h"
#include "tests/support/fake_file_storage.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/local_http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::milliseconds;

// A URL on 127.0.0.1 where nothing listens any more.
std::string deadUrl(const std::string& path)
{
    // The URL is taken while the service still runs, and the service is gone once the function
    // returns, so connections to that port are refused.
    Fake_Web_Service gone;
    return gone.url(path);
}

// Bytes that differ from range to range and are never zero (a missing range shows).
std::string fileBytes(size_t size)
{
    // Fixed seed: every call with the same size gives the same bytes, in every run.
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> byte(1, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(generator));
    }
    return bytes;
}

// Compares byte strings, naming the first difference instead of printing them whole.
::testing::AssertionResult sameBytes(const std::optional<std::string>& actual, const std::string& expected)
{
    if (!actual) {
        return ::testing::AssertionFailure() << "no content";
    }
    // The four-iterator mismatch stops at the end of the shorter string, so a length difference
    // also shows up as a position.
    const auto mismatch = std::mismatch(actual->begin(), actual->end(), expected.begin(), expected.end());
    // Equal only when both strings reach their end at the same point.
    if (mismatch.first == actual->end() && mismatch.second == expected.end()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual->size() << " bytes against " << expected.size()
                                         << ", first difference at byte " << (mismatch.first - actual->begin());
}

// A server on 127.0.0.1 that takes connections (the kernel completes them)
// and never answers a request.
class Silent_Server {
public:
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
    // reads back.
    Silent_Server()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // A backlog of 4 lets the kernel finish handshakes for a few clients even though accept is
        // never called.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
        port_ = ntohs(address.sin_port);
    }
    ~Silent_Server() { ::close(fd_); }
    Silent_Server(const Silent_Server&) = delete;
    Silent_Server& operator=(const Silent_Server&) = delete;

    std::string url(const std::string& pathAndQuery) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace

// get appends the body to what the response already held, and a 404 with a body still counts as a
// finished transfer that returns 0.
TEST(CurlDataTransfer, GetAppendsTheReplyBodyWhateverTheStatus)
{
    Fake_Web_Service service;
    service.setData("/parameters", {{"Telemetry", {{"BoardID", "ab12"}}}});
    Curl_Data_Transfer transfer;

    std::string response = "kept:";
    EXPECT_EQ(transfer.get(service.url("/parameters"), response), 0);
    EXPECT_EQ(response, R"(kept:{"data":{"Telemetry":{"BoardID":"ab12"}}})");

    // A 404 with a body is a successful transfer; the caller reads the body.
    response.clear();
    EXPECT_EQ(transfer.get(service.url("/unknown"), response), 0);
    EXPECT_EQ(response, R"({"error":"no resource /unknown"})");
}

// Three gets in a row come from one client port, which shows the connection is reused; then four
// threads share the same transfer for 20 gets each, and all 80 must succeed.
TEST(CurlDataTransfer, GetsKeepTheirConnectionAndStillServeSeveralThreads)
{
    std::mutex mutex;
    std::vector<int> clientPorts;
    Local_Http_Server server([&](httplib::Server& routes) {
        routes.Get("/parameters", [&](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                clientPorts.push_back(request.remote_port);
            }
            response.set_content(R"({"data":{}})", "application/json");
        });
    });
    Curl_Data_Transfer transfer;
    for (int i = 0; i < 3; ++i) {
        std::string response;
        ASSERT_EQ(transfer.get(server.address() + "/parameters", response), 0);
        EXPECT_EQ(response, R"({"data":{}})");
    }
    ASSERT_EQ(clientPorts.size(), 3u);
    EXPECT_EQ(clientPorts[1], clientPorts[0]);
    EXPECT_EQ(clientPorts[2], clientPorts[0]);

    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                std::string response;
                // Adds 1 only when the call returned 0 and the body came back complete.
                answered += transfer.get(server.address() + "/parameters", response) == 0 &&
                            response == R"({"data":{}})";
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered, 80);
}

// post sends its body as application/json and traces the URL and then the body, each ending in a
// newline.
TEST(CurlDataTransfer, PostSendsJsonAndTracesUrlAndBody)
{
    Fake_Web_Service service;
    Curl_Data_Transfer transfer;
    Log_Capture log;

    std::string response;
    const std::string url = service.url("/parameters/Telemetry/IMEI/update");
    EXPECT_EQ(transfer.post(url, response, R"({"value":"35"})"), 0);
    EXPECT_EQ(response, "{}");
    const auto posts = service.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/parameters/Telemetry/IMEI/update");
    EXPECT_EQ(posts[0].body, R"({"value":"35"})");
    EXPECT_EQ(posts[0].contentType, "application/json");
    EXPECT_EQ(log.traces(), (std::vector<std::string>{url + "\n", "{\"value\":\"35\"}\n"}));
}

// upload sends application/octet-stream, and the embedded NUL arriving shows the body is sent by
// its length rather than as a C string.
TEST(CurlDataTransfer, UploadPostsAnOctetStream)
{
    Fake_Web_Service service;
    Curl_Data_Transfer transfer;
    std::string response;
    EXPECT_EQ(transfer.upload(service.url("/events"), response, std::string("a\0b", 3)), 0);
    const auto posts = service.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, std::string("a\0b", 3));
    EXPECT_EQ(posts[0].contentType, "application/octet-stream");
}

// On failure the libcurl code is returned and the response is overwritten with
// curl_easy_strerror's text, not appended to, and post also traces that text after "failed: ".
TEST(CurlDataTransfer, FailedTransferReplacesTheResponseWithLibcurlsText)
{
    Curl_Data_Transfer transfer;
    Log_Capture log;
    const std::string url = deadUrl("/parameters");
    const std::string refused = curl_easy_strerror(CURLE_COULDNT_CONNECT);

    std::string response = "earlier text";
    EXPECT_EQ(transfer.get(url, response), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(response, refused);

    response = "earlier text";
    EXPECT_EQ(transfer.post(url, response, "{}"), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(response, refused);
    EXPECT_EQ(log.traces().back(), "failed: " + refused + "\n");
}

// The service waits 10 seconds before answering; with Curl_Timeouts of 1000 and 200 milliseconds,
// get and post both end with CURLE_OPERATION_TIMEDOUT, together well under 5 seconds.
TEST(CurlDataTransfer, HungServiceTimesOut)
{
    Fake_Web_Service service;
    service.replyAfter(milliseconds(10000));
    Curl_Data_Transfer transfer(Curl_Timeouts{milliseconds(1000), milliseconds(200)});

    const auto start = std::chrono::steady_clock::now();
    std::string response;
    EXPECT_EQ(transfer.get(service.url("/parameters"), response), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(response, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(transfer.post(service.url("/parameters/A/B/update"), response, "{}"), CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
}

// uploadFile returns CURLE_READ_ERROR without sending anything when the file cannot be opened, and
// turns the storage's 400 answer into CURLE_UPLOAD_FAILED after the body has arrived.
TEST(CurlDataTransfer, UploadFileReportsMissingFileAndNon200Answers)
{
    Temp_Dir dir;
    Fake_File_Storage storage;
    Curl_Data_Transfer transfer;
    Log_Capture log;

    std::string response;
    EXPECT_EQ(transfer.uploadFile(storage.url("/share/a.bin"), response, dir.file("missing")), CURLE_READ_ERROR);
    // A single trace, because no request was sent.
    EXPECT_EQ(log.traces(), std::vector<std::string>{"failed to open file.\n"});

    // The storage refuses a PUT without its "x-ms-" headers.
    EXPECT_EQ(transfer.uploadFile(storage.url("/share/a.bin"), response, dir.write("a.bin", "abc")),
              CURLE_UPLOAD_FAILED);
    EXPECT_TRUE(log.has(LOG_ERR, "Curl upload failed <400>"));
    ASSERT_EQ(storage.creates().size(), 1u);
    EXPECT_EQ(storage.creates()[0].body, "abc");
}

// Shared setup for range uploads: the share address carries its own query, and upload() writes the
// content to log_A.zip and sends it, with the result landing at kRemotePath.
class RangeUpload : public ::testing::Test {
protected:
    // Uploads size bytes as log_A.zip to the share "/share/logs/"; returns the result.
    int upload(size_t size)
    {
        content = fileBytes(size);
        return transfer.uploadFileInRanges(storage.url("/share/logs/?sv=1&sig=abc"), response,
                                           dir.write("log_A.zip", content));
    }

    // The share path, then testlog/, then the local file name.
    static constexpr const char* kRemotePath = "/share/logs/testlog/log_A.zip";
    // Range writes go to the same path, with comp=range placed before the share's own query.
    static constexpr const char* kRangeTarget = "/share/logs/testlog/log_A.zip?comp=range&sv=1&sig=abc";

    Temp_Dir dir;
    Fake_File_Storage storage;
    Curl_Data_Transfer transfer;
    Log_Capture log;
    std::string content;
    std::string response;
};

// Sizes at and around 65536 bytes. Range headers are inclusive, so 65537 bytes give 0-65535 and
// 65536-65536, and 3 * 65536 + 5 = 196613 bytes end with 196608-196612.
TEST_F(RangeUpload, CreatesTheFileThenWritesItInRangesOf65536Bytes)
{
    struct Case {
        size_t size;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {1, {"bytes=0-0"}},
        {65536, {"bytes=0-65535"}},
        {65537, {"bytes=0-65535", "bytes=65536-65536"}},
        {3 * 65536 + 5, {"bytes=0-65535", "bytes=65536-131071", "bytes=131072-196607", "bytes=196608-196612"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // A fresh storage for each case keeps each case's requests separate.
        Fake_File_Storage fresh;
        content = fileBytes(c.size);
        ASSERT_EQ(transfer.uploadFileInRanges(fresh.url("/share/logs/?sv=1&sig=abc"), response,
                                              dir.write("log_A.zip", content)),
                  0);

        const auto creates = fresh.creates();
        ASSERT_EQ(creates.size(), 1u);
        // The create goes to the file path, with the share's query unchanged.
        EXPECT_EQ(creates[0].target, "/share/logs/testlog/log_A.zip?sv=1&sig=abc");
        // The create declares the full size and sends an empty body; the data follows only in
        // range writes.
        const std::map<std::string, std::string> createHeaders = {
            {"x-ms-type", "file"},
            {"x-ms-content-length", std::to_string(c.size)},
            {"x-ms-file-permission", "inherit"},
            {"x-ms-file-attributes", "none"},
            {"x-ms-file-creation-time", "now"},
            {"x-ms-file-last-write-time", "now"},
            {"content-length", "0"},
        };
        for (const auto& header : createHeaders) {
            EXPECT_EQ(creates[0].headers.at(header.first), header.second) << header.first;
        }

        std::vector<std::string> ranges;
        for (const auto& write : fresh.rangeWrites()) {
            EXPECT_EQ(write.target, kRangeTarget);
            EXPECT_EQ(write.headers.at("x-ms-write"), "update");
            EXPECT_EQ(write.headers.at("content-type"), "application/octet-stream");
            // Each range write's body length matches its declared content-length.
            EXPECT_EQ(write.headers.at("content-length"), std::to_string(write.body.size()));
            ranges.push_back(write.headers.at("x-ms-range"));
        }
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_TRUE(sameBytes(fresh.file(kRemotePath), content));
    }
    // Progress is logged after each range as bytes sent over the total.
    EXPECT_TRUE(log.has(LOG_INFO, "Uploaded 65536/65537 bytes"));
    EXPECT_TRUE(log.has(LOG_INFO, "Uploaded 65537/65537 bytes"));
}

// The storage answers the second range with 500 twice, as the statuses show; each failure uses one
// of the 150 attempts, and the range is sent again with the same bytes until it is accepted.
TEST_F(RangeUpload, FailedRangeIsSentAgainFromItsFirstByte)
{
    storage.failRangeWrites(2, 1);
    ASSERT_EQ(upload(2 * 65536 + 1), 0);

    const auto writes = storage.rangeWrites();
    ASSERT_EQ(writes.size(), 5u);
    const std::vector<int> statuses = {201, 500, 500, 201, 201};
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].status, statuses[i]) << i;
    }
    // Every attempt at the second range carries exactly bytes 65536..131071.
    for (size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(writes[i].headers.at("x-ms-range"), "bytes=65536-131071");
        EXPECT_TRUE(sameBytes(writes[i].body, content.substr(65536, 65536))) << i;
    }
    EXPECT_TRUE(sameBytes(storage.file(kRemotePath), content));
    EXPECT_TRUE(log.has(LOG_ERR, "Upload failed, 149 attempts remain"));
    EXPECT_TRUE(log.has(LOG_ERR, "Upload failed, 148 attempts remain"));
}

// A 307 on the second range makes the upload send that range again with its body, so three ranges
// take four writes.
TEST_F(RangeUpload, RedirectedRangeCarriesItsOwnBytesAgain)
{
    storage.redirectRangeWrites(1, 1);
    ASSERT_EQ(upload(2 * 65536 + 1), 0);

    const auto writes = storage.rangeWrites();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[1].status, 307);
    EXPECT_EQ(writes[2].headers.at("x-ms-range"), "bytes=65536-131071");
    EXPECT_TRUE(sameBytes(writes[2].body, content.substr(65536, 65536)));
    EXPECT_TRUE(sameBytes(storage.file(kRemotePath), content));
}

TEST_F(RangeUpload, OneAttemptBudgetServesTheWholeFile)
{
    // 100 failures on the first range and 50 on the second exhaust the 150 attempts.
    storage.failRangeWrites(100);
    storage.failRangeWrites(50, 101);
    // 100 failures, one success and 50 failures make 151 writes; the budget counts failures over
    // the whole file, so it reaches 0 on the second range and the upload returns
    // CURLE_HTTP_RETURNED_ERROR, logged as 22.
    EXPECT_EQ(upload(65537), CURLE_HTTP_RETURNED_ERROR);

    EXPECT_EQ(storage.rangeWrites().size(), 151u);
    EXPECT_TRUE(log.has(LOG_ERR, "Upload failed, 0 attempts remain"));
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to update file in Azure file service. <22>, <" +
                                     std::string(curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR)) + ">"));
}

// An address without a question mark, or a file whose size cannot be read, fails with -1 before
// any request is made.
TEST_F(RangeUpload, RefusesBeforeAnyRequest)
{
    const std::string path = dir.write("log_A.zip", "abc");
    EXPECT_EQ(transfer.uploadFileInRanges(storage.url("/share/logs/"), response, path), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to find question mark in upload address"));

    EXPECT_EQ(transfer.uploadFileInRanges(storage.url("/share/logs/?sig=abc"), response, dir.file("none.zip")), -1);
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to get log file size. <-1>, <No such file or directory>"));

    EXPECT_TRUE(storage.creates().empty());
    EXPECT_TRUE(storage.rangeWrites().empty());
}

// When the create cannot connect, its libcurl code, 7 in the log, is returned and logged together
// with libcurl's text.
TEST_F(RangeUpload, FailedCreateWritesNoRange)
{
    const std::string path = dir.write("log_A.zip", "abc");
    EXPECT_EQ(transfer.uploadFileInRanges(deadUrl("/share/logs/?sig=abc"), response, path), CURLE_COULDNT_CONNECT);
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to initialize file in Azure file service. <7>, <" +
                                     std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + ">"));
}

TEST_F(RangeUpload, FollowsOnlyHttpAndHttps)
{
    // A file:// "share" would write the log into the board's own file system.
    const std::string path = dir.write("log_A.zip", "abc");
    EXPECT_EQ(transfer.uploadFileInRanges("file://" + dir.path() + "/share/?sig=abc", response, path),
              CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_FALSE(std::filesystem::exists(dir.file("share")));
}

// Zero bytes need no range write: only the create is sent, and the remote file exists and is
// empty.
TEST_F(RangeUpload, EmptyFileIsCreatedWithoutRanges)
{
    ASSERT_EQ(upload(0), 0);
    EXPECT_EQ(storage.creates().size(), 1u);
    EXPECT_TRUE(storage.rangeWrites().empty());
    EXPECT_EQ(storage.file(kRemotePath), "");
}

TEST_F(RangeUpload, StalledStorageFailsTheCreateInsteadOfHanging)
{
    // The histogram upload runs on the command worker: a storage that never
    // answers must not hold it for ever.
    Silent_Server silent;
    // With a third timeout of one second, the create sent to the silent server ends in
    // CURLE_OPERATION_TIMEDOUT, logged as 28, well within 5 seconds.
    Curl_Data_Transfer impatient(Curl_Timeouts{milliseconds(1000), milliseconds(200), std::chrono::seconds(1)});
    const std::string path = dir.write("log_A.zip", "abc");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(impatient.uploadFileInRanges(silent.url("/share/logs/?sig=abc"), response, path),
              CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to initialize file in Azure file service. <28>, <" +
                                     std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ">"));
}
