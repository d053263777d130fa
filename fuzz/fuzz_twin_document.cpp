// Twin documents from the cloud as the machine's twin state reads them: a
// desired document written setting by setting, and a cached reported twin
// compared with the machine's settings. A local web service answers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <httplib.h>

#include "cloud/twin_state.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/local_http_server.h"

namespace {

const char* kParameters = R"({"data":{"Telemetry":{"Period":10,"Name":"unit"},"General":{"Serial":"SN-7"}}})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogging();
    static Local_Http_Server service([](httplib::Server& server) {
        server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kParameters, "application/json");
        });
        server.Post(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{}", "application/json");
        });
    });
    const Web_Service_Address webService{service.host(), service.port()};
    const std::string document(reinterpret_cast<const char*>(data), size);

    applyDesiredTwin(document, 3, "", webService);
    twinStateMatches(document, webService);
    return 0;
}
