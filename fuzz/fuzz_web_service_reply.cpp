// Replies of the local web service as the service reads them: a value at a
// JSON pointer, a write's answer, and the report pipeline's readers of the
// report text (event filter, event uuid scan) over what the reply delivered.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/filter_operational_events.h"
#include "app/get_machinemeter.h"
#include "app/json_uuid_scanner.h"
#include "app/remove_resource_uuid.h"
#include "foundation/data_transfer.h"
#include "foundation/json_vali.h"
#include "foundation/ws_parameters.h"
#include "fuzz/fuzz_support.h"

namespace {

// Answers every request with the fuzzer's bytes.
class Reply_Transfer : public Data_Transfer {
public:
    explicit Reply_Transfer(std::string reply) : reply_(std::move(reply)) {}
    int get(const std::string&, std::string& response) override
    {
        response = reply_;
        return 0;
    }
    int post(const std::string&, std::string& response, const std::string&) override
    {
        response = reply_;
        return 0;
    }

private:
    std::string reply_;
};

const char* kSchema = R"({"type":"object","properties":{"RecordedEvents":{"type":"array","items":{
    "type":"object","required":["UUID","IsActive"],
    "properties":{"UUID":{"type":"string"},"IsActive":{"type":"boolean"}}}}}})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogging();
    const std::string reply(reinterpret_cast<const char*>(data), size);
    Reply_Transfer transfer(reply);

    WS_Parameters parameters("127.0.0.1", 1, &transfer, WS_RESOURCE_PARAMETERS, "/data");
    std::string value;
    parameters.read(value);
    parameters.setPointer("/data/General/MachineMeter");
    parameters.read(value);
    std::string result;
    parameters.write(result, "/events/e-1", "foo");

    Get_MachineMeter meter(&parameters);
    int status = 0;
    meter.generate(status);

    // What a "/data" read delivers becomes the report the filter and the
    // remover read.
    parameters.setPointer("/data");
    std::string report;
    if (parameters.read(report) == 0) {
        static Json_Vali vali;
        Report_Document document;
        document.setData(report);
        filterOperationalEvents(Schema_Validator(kSchema, &vali), document);
        Json_UUID_Scanner scanner;
        Remove_Resource_UUID remover(&parameters);
        scanner.scan(report, &remover);
    }
    return 0;
}
