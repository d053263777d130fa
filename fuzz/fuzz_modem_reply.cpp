// Modem replies as the device layer reads them: identity, signal strength,
// registration, serving cell and network time, each fed the fuzzer's bytes
// (split at NUL bytes into the replies of successive commands).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/cell_registration.h"
#include "device/cellular_network_time.h"
#include "device/modem_id.h"
#include "device/scan_cell.h"
#include "device/signal_strength_cell.h"
#include "foundation/report_document.h"
#include "fuzz/fuzz_support.h"

namespace {

// Answers each command with the next scripted reply, round and round.
class Scripted_Modem : public AT_Drv_Iface {
public:
    explicit Scripted_Modem(std::vector<std::string> replies) : replies_(std::move(replies)) {}
    int sendCommand(std::string, std::string& reply) override
    {
        reply = replies_[next_++ % replies_.size()];
        return 0;
    }

private:
    std::vector<std::string> replies_;
    std::size_t next_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogging();
    std::vector<std::string> replies(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            replies.emplace_back();
        } else {
            replies.back() += static_cast<char>(data[i]);
        }
    }
    // The parameter writes go to a port where nothing listens.
    const Web_Service_Address nowhere{"127.0.0.1", 1};

    Scripted_Modem modem(replies);
    Report_Document out;
    Modem_Id(&modem, nowhere).getModemIdent(out);
    Signal_Strength_Cell(&modem, nowhere).getSignalStrength(out);
    std::string status;
    Cell_Registration(&modem, nowhere).checkRegistration(status);
    Scan_Cell(&modem).scan(out);
    Cellular_Network_Time(&modem).getSeconds();
    return 0;
}
