/*
 * Sends AT+QCSQ first. If the reply holds +QCSQ, it is parsed for a level in dBm. Otherwise a
 * separate AT+CSQ supplies the rssi index. Either reader fills current, which goes into the
 * report, and csq, which goes to the parameter: dbmToCsq converts csq on the QCSQ path, while the
 * CSQ path copies the index as read. Any read failure returns -1 before the parameter or strength
 * is touched, and a failed parameter write is only logged.
 */
#include "device/signal_strength_cell.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>
#include <syslog.h>

#include "device/at_reply.h"
#include "foundation/logger.h"
#include "foundation/report_document.h"

namespace {

const std::string kQcsqMarker = "+QCSQ: ";
// The blank behind "+CSQ:" belongs to the first field.
const std::string kCsqMarker = "+CSQ: ";
constexpr size_t kCsqFieldOffset = 5;

bool knownQcsqMode(const std::string& mode)
{
    return mode == "\"CAT-M1\"" || mode == "\"CAT-NB1\"" || mode == "\"GSM\"";
}

// This is also used by the readers for debug logging only. Only getSignalStrength stores its
// result.
std::string fragmentFor(int current)
{
    nlohmann::json fragment;
    fragment["Connection"]["SignalStrengthDbm"]["Current"] = current;
    return fragment.dump();
}

} // namespace

Signal_Strength_Cell::Signal_Strength_Cell(AT_Drv_Iface* modem, Web_Service_Address webService)
    : modem_(modem), webService_(std::move(webService))
{
}

int Signal_Strength_Cell::dbmToCsq(int dbm)
{
    // Integer division truncates toward zero. For example, -73 gives -36 + 56 = 20, -51 gives 31,
    // and -120 gives -4, which is clamped to 0.
    return std::clamp(dbm / 2 + 56, 0, 31);
}

int Signal_Strength_Cell::getSignalStrength(Report_Document& strength)
{
    std::string reply;
    if (modem_->sendCommand("AT+QCSQ\r", reply) != 0) {
        logMessage(LOG_ERR, "Write +QCSQ to cell device failed.");
        return -1;
    }

    int current = 0;
    int csq = 0;
    const bool qcsq = reply.find(kQcsqMarker) != std::string::npos;
    // The QCSQ reply goes to readQcsq. readCsq ignores it and sends its own command.
    if ((qcsq ? readQcsq(reply, current, csq) : readCsq(current, csq)) != 0) {
        return -1;
    }

    if (writeModemParameter(webService_, "/parameters/Telemetry/CellSignalStrength", std::to_string(csq)) != 0) {
        logMessage(LOG_ERR, "Failed to write CellSignalStrength parameter");
    }
    strength.setData(fragmentFor(current));
    return 0;
}

int Signal_Strength_Cell::readQcsq(const std::string& reply, int& current, int& csq)
{
    // This is only reached when the marker was found, so find does not return npos here.
    const std::string fields = reply.substr(reply.find(kQcsqMarker) + kQcsqMarker.size());
    // NOSERVICE anywhere in the reply ends the reading before any token is checked.
    if (reply.find("NOSERVICE") != std::string::npos) {
        logMessage(LOG_INFO, "Signal strength scan no service");
        return -1;
    }
    logMessage(LOG_INFO, "Signal strength scan found +QCSQ.");

    const std::vector<std::string> tokens = splitReply(fields, ',');
    logMessage(LOG_DEBUG, "Signal strength scan found tokens <%s>", listTokens(tokens).c_str());
    // Four tokens are required, although only the mode (token 0) and the level (token 1) are read.
    if (tokens.size() < 4) {
        logMessage(LOG_ERR, "Signal strength scan (+qcsq) too few tokens.");
        return -1;
    }
    if (!knownQcsqMode(tokens[0])) {
        logMessage(LOG_ERR, "Signal strength scan +qcsq unknown response <%s>. Aborting", tokens[0].c_str());
        return -1;
    }
    current = decimalValue(tokens[1]);
    csq = dbmToCsq(current);
    logMessage(LOG_DEBUG, "Signal strength scan  built <%s>", fragmentFor(current).c_str());
    return 0;
}

int Signal_Strength_Cell::readCsq(int& current, int& csq)
{
    std::string reply;
    if (modem_->sendCommand("AT+CSQ\r", reply) != 0) {
        logMessage(LOG_ERR, "Write +CSQ to cell device failed.");
        return -1;
    }
    const size_t marker = reply.find(kCsqMarker);
    if (marker == std::string::npos) {
        logMessage(LOG_INFO, "Signal strength scan +csq bad response <%s>.", reply.c_str());
        return -1;
    }

    // Starting five characters after the marker keeps the blank. For example, "+CSQ: 18,99" gives
    // the tokens " 18" and "99".
    const std::vector<std::string> tokens = splitReply(reply.substr(marker + kCsqFieldOffset), ',');
    logMessage(LOG_DEBUG, "Signal strength scan found tokens <%s>", listTokens(tokens).c_str());
    // An rssi field without a number is no field.
    const size_t rssi = tokens[0].find_first_not_of(' ');
    // Only the first non-blank character must be a digit. decimalValue then reads the whole token.
    if (rssi == std::string::npos || std::isdigit(static_cast<unsigned char>(tokens[0][rssi])) == 0) {
        logMessage(LOG_ERR, "Signal strength scan (+csq) too few tokens.");
        return -1;
    }
    current = decimalValue(tokens[0]);
    // On this path, Current in the report holds the rssi index rather than dBm, and the same
    // number goes to the parameter.
    csq = current;
    logMessage(LOG_DEBUG, "Signal strength scan  built <%s>", fragmentFor(current).c_str());
    logMessage(LOG_INFO, "Signal strength scan found +CSQ.");
    return 0;
}
