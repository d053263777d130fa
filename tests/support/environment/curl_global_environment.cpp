// Compiled into every test executable: libcurl's global state is set up once,
// before any test starts a thread, as main does for the service.

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

class Curl_Global_Environment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void TearDown() override { curl_global_cleanup(); }
};

const ::testing::Environment* const curlEnvironment =
    ::testing::AddGlobalTestEnvironment(new Curl_Global_Environment);

} // namespace
