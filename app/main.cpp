// The telemetry service's entry point.

#include <iostream>
#include <syslog.h>

#include <curl/curl.h>

#include "app/version.h"
#include "foundation/logger.h"

int main(int argc, char** argv)
{
    // libcurl's global state is set up once, before any thread exists.
    const CURLcode curlInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (curlInit != CURLE_OK) {
        logMessage(LOG_ERR, "curl_global_init failed <%d>", curlInit);
    }
    if (answerCommandLine(argc, argv, std::cout)) {
        return 0;
    }
    // Start-up of the service proper is composed here as its pieces land.
    return 0;
}
