/*
 * Drives WS_Images against a fake web service through a real Curl_Data_Transfer, with a log
 * capture to check what it reports. A write checks the path and the file name against regexes. It
 * then POSTs {"filename": value} as JSON to the path plus the action given at construction, and
 * returns 0 without reading the reply. A regex refusal returns -1 and logs the pattern before any
 * request is made, while a transfer failure returns the transfer's own code.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include <string>
#include <vector>

#include "foundation/curl_data_transfer.h"
#include "foundation/ws_images.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"

namespace {

// These copy the patterns WS_Images logs on a refusal, so the expected error lines match byte for
// byte. The path pattern's lookahead refuses a segment made of exactly one or two dots.
const std::string kImagePattern = "^[a-zA-Z0-9_\\-\\/\\.]+$";
const std::string kPathPattern = "^(\\/(?!\\.\\.?(\\/|$))[a-zA-Z0-9_.\\-]+)+$";

} // namespace

TEST(WSImages, PostsTheFileNameToThePathAndAction)
{
    Fake_Web_Service service;
    Curl_Data_Transfer transfer;
    Log_Capture log;
    // The last argument is the action, appended as the final segment of the POST path.
    WS_Images images(service.host(), service.port(), &transfer, "update");

    // The reply is not inspected: an error member does not fail the write.
    service.replyWithError("ignored");
    // Prefilled so the test can see that write leaves the result untouched even when the reply
    // holds an error.
    std::string result = "unchanged";
    EXPECT_EQ(images.write(result, "/images/hmi", "/tmp/fotaStage/hmi-1.2_a.bin"), 0);
    EXPECT_EQ(result, "unchanged");
    const auto posts = service.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/images/hmi/update");
    EXPECT_EQ(posts[0].body, R"({"filename":"/tmp/fotaStage/hmi-1.2_a.bin"})");
    EXPECT_EQ(posts[0].contentType, "application/json");
    EXPECT_TRUE(log.has(LOG_DEBUG, R"(JSON to write image: {"filename":"/tmp/fotaStage/hmi-1.2_a.bin"})"));
}

// An image module's name may hold dots anywhere but as a whole segment.
TEST(WSImages, PathSegmentsMayHoldDots)
{
    Fake_Web_Service service;
    Curl_Data_Transfer transfer;
    Log_Capture log;
    WS_Images images(service.host(), service.port(), &transfer, "update");

    // ".hidden", "fw..v2" and "..." pass, because the lookahead refuses a segment only when "." or
    // ".." is followed by a slash or the end.
    const std::vector<std::string> paths = {"/images/fw.v2", "/images/.hidden", "/images/fw..v2", "/images/..."};
    for (const std::string& path : paths) {
        std::string result;
        EXPECT_EQ(images.write(result, path, "/tmp/fotaStage/a.bin"), 0) << path;
    }
    const auto posts = service.posts();
    ASSERT_EQ(posts.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(posts[i].path, paths[i] + "/update");
    }
}

TEST(WSImages, RefusesValuesAndPathsWithoutARequest)
{
    Fake_Web_Service service;
    Curl_Data_Transfer transfer;
    Log_Capture log;
    WS_Images images(service.host(), service.port(), &transfer, "reboot");

    // The value pattern needs at least one character, so the empty string fails; space, ';' and
    // '"' are outside the allowed set.
    for (const std::string value : {"", "a b", "a;b", "a\"b"}) {
        std::string result;
        EXPECT_EQ(images.write(result, "/images/hmi", value), -1) << value;
        EXPECT_TRUE(log.has(LOG_ERR, "WS_Images write failed regex <" + kImagePattern + "> on value <" + value + ">"));
    }
    // Image names come from cloud data: the path must stay one plain resource path.
    for (const std::string path : {"", "/", "images/hmi", "/images/../parameters", "/images/..", "/images/.",
                                   "/images/./hmi", "/images/a b", "/images/hmi/", "/images//hmi", "/images/a\\b"}) {
        std::string result;
        // A relative start, a trailing slash, an empty segment, a whole-dot segment and a
        // backslash all fail, because each segment must be a single slash followed by one or more
        // allowed characters.
        EXPECT_EQ(images.write(result, path, "foo"), -1) << path;
        EXPECT_TRUE(log.has(LOG_ERR, "WS_Images write failed regex <" + kPathPattern + "> on path <" + path + ">"));
    }
    // Every refusal happened before the transfer, so the service saw no request at all.
    EXPECT_TRUE(service.requests().empty());
}

TEST(WSImages, ReturnsTheTransferFailure)
{
    Curl_Data_Transfer transfer;
    Log_Capture log;
    // The fake service is destroyed at the end of the block, so nothing listens on its port and
    // the POST fails with curl's CURLE_COULDNT_CONNECT (7).
    int port = 0;
    {
        Fake_Web_Service gone;
        port = gone.port();
    }
    WS_Images images("127.0.0.1", port, &transfer, "reset");
    std::string result;
    EXPECT_EQ(images.write(result, "/histograms", "a"), 7);
    EXPECT_TRUE(log.has(LOG_DEBUG, "data transfer post returned error <7>"));
}
