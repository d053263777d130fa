/*
 * Reads the modem's IMEI and ICCID with two AT commands and checks each reply before putting it
 * into one JSON fragment for the report. Each value is written to its web-service parameter as
 * soon as it passes its check, so the IMEI parameter is already written when the ICCID step fails.
 * A failed parameter write is only logged and does not fail the call. The fragment is stored only
 * after both values pass.
 */
#include "device/modem_id.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>
#include <syslog.h>

#include "device/at_reply.h"
#include "foundation/logger.h"
#include "foundation/report_document.h"

namespace {

// Replies begin with carriage return and line feed; the identity follows.
constexpr size_t kImeiPosition = 2;
constexpr size_t kShortestGsnReply = 14;
const std::string kQccidMarker = "+QCCID: ";

bool onlyDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool onlyLettersAndDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

} // namespace

Modem_Id::Modem_Id(AT_Drv_Iface* modem, Web_Service_Address webService)
    : modem_(modem), webService_(std::move(webService))
{
}

int Modem_Id::getModemIdent(Report_Document& ident)
{
    std::string reply;
    if (modem_->sendCommand("AT+GSN\r", reply) != 0) {
        logMessage(LOG_ERR, "Write +GSN to cell device failed.");
        return -1;
    }
    // A reply shorter than this cannot hold the identity, so it is refused before lineFrom reads
    // from position 2.
    if (reply.size() < kShortestGsnReply) {
        logMessage(LOG_ERR, "Write +GSN short response. <%s>.", reply.c_str());
        return -1;
    }
    // An error report ("+CME ERROR: ...") is long enough but is no IMEI.
    const std::string imei = lineFrom(reply, kImeiPosition);
    // onlyDigits is false for an empty text, so an empty identity line fails here too.
    if (!onlyDigits(imei)) {
        logMessage(LOG_ERR, "Write +GSN bad response. <%s>.", reply.c_str());
        return -1;
    }
    nlohmann::json fragment;
    fragment["Connection"]["IMEI"] = imei;
    // A failed parameter write is only logged. The IMEI stays in the fragment and the ICCID step
    // still runs.
    if (writeModemParameter(webService_, "/parameters/Telemetry/IMEI", imei) != 0) {
        logMessage(LOG_ERR, "Failed to write IMEI parameter");
    }

    if (modem_->sendCommand("AT+QCCID\r", reply) != 0) {
        logMessage(LOG_ERR, "Write +QCCID to cell device failed.");
        return -1;
    }
    const size_t marker = reply.find(kQccidMarker);
    if (marker == std::string::npos) {
        logMessage(LOG_ERR, "+QCCID response not found. <%s>.", reply.c_str());
        return -1;
    }
    // The ICCID starts right after the eight-character marker. For example, a marker found at
    // position 2 makes it start at 10. Letters are accepted as well as digits.
    const std::string iccid = lineFrom(reply, marker + kQccidMarker.size());
    if (!onlyLettersAndDigits(iccid)) {
        logMessage(LOG_ERR, "+QCCID bad response. <%s>.", reply.c_str());
        return -1;
    }
    fragment["Connection"]["ICCID"] = iccid;
    if (writeModemParameter(webService_, "/parameters/Telemetry/ICCID", iccid) != 0) {
        logMessage(LOG_ERR, "Failed to write ICCID parameter");
    }

    ident.setData(fragment.dump());
    return 0;
}
