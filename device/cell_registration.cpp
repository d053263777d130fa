/*
 * Asks the modem for its network registration with AT+CREG? and turns the stat field into readable
 * text. It returns that text as a JSON object string. The text is written to the web service
 * parameter only when it differs from the last value written successfully. That value is static,
 * so all instances share it under a mutex.
 */
#include "device/cell_registration.h"

#include <cctype>

#include <nlohmann/json.hpp>
#include <syslog.h>

#include "device/at_reply.h"
#include "foundation/logger.h"

namespace {

const std::string kCregMarker = "+CREG: ";
// The stat field follows the marker, a one-digit mode and a comma.
constexpr size_t kStatOffset = 9;

} // namespace

std::mutex Cell_Registration::writtenMutex_;
std::string Cell_Registration::lastWritten_;

Cell_Registration::Cell_Registration(AT_Drv_Iface* modem, Web_Service_Address webService)
    : modem_(modem), webService_(std::move(webService))
{
}

std::string Cell_Registration::statusText(int stat)
{
    switch (stat) {
    case 0:
        return "Not registered, not searching";
    case 1:
        return "Registered, home network";
    case 2:
        return "Not registered, searching";
    case 3:
        return "Registration denied";
    case 4:
        return "Unknown";
    case 5:
        return "Registered, roaming";
    default:
        // Unexpected values are logged and then reported as "Unknown", the same text as stat 4.
        logMessage(LOG_ERR, "+CREG stat; unexpected value. <%d>.", stat);
        return "Unknown";
    }
}

int Cell_Registration::checkRegistration(std::string& status)
{
    std::string reply;
    if (modem_->sendCommand("AT+CREG?\r", reply) != 0) {
        logMessage(LOG_ERR, "Write +CREG? to cell device failed.");
        return -1;
    }
    const size_t marker = reply.find(kCregMarker);
    if (marker == std::string::npos) {
        logMessage(LOG_ERR, "+CREG response not found. <%s>.", reply.c_str());
        return -1;
    }
    // For "+CREG: 0,1\r\nOK" the 7-character marker plus "0," puts the offset on "1". lineFrom
    // takes that up to the carriage return; the offset holds only for a one-digit mode.
    const std::string stat = lineFrom(reply, marker + kStatOffset);
    // Empty or non-digit text is refused here because decimalValue would read it as 0, which is a
    // valid stat.
    if (stat.empty() || std::isdigit(static_cast<unsigned char>(stat[0])) == 0) {
        logMessage(LOG_ERR, "+CREG stat not found. <%s>.", reply.c_str());
        return -1;
    }

    const std::string text = statusText(decimalValue(stat));
    {
        std::lock_guard<std::mutex> lock(writtenMutex_);
        // A failed write leaves lastWritten_ unchanged, so the next check tries again. The status
        // is returned either way.
        if (text != lastWritten_) {
            if (writeModemParameter(webService_, "/parameters/Telemetry/CellRegistrationStatus", text) == 0) {
                lastWritten_ = text;
            } else {
                logMessage(LOG_ERR, "Failed to write CellRegistrationStatus parameter");
            }
        }
    }
    status = nlohmann::json{{"CellRegistrationStatus", text}}.dump();
    return 0;
}
