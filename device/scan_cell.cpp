/*
 * Asks the modem for its serving cell and splits the reply on commas. The third token, the network
 * type in quotes, picks a Cell_Row that says which token holds each field. The row's fields become
 * a BaseStations object with one InRange cell. A reply holding SEARCH, an unknown network type, or
 * too few tokens for the row returns -1 before location is touched.
 */
#include "device/scan_cell.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <syslog.h>

#include "device/at_reply.h"
#include "foundation/logger.h"
#include "foundation/report_document.h"

namespace {

// Where the fields of one radio type sit among the reply's comma-separated tokens.
struct Cell_Row {
    const char* radioType;
    size_t countryCode;
    size_t networkCode;
    size_t cellId;
    size_t areaCode;
    size_t signal;
    // This is one past the largest index in the row: 14 for LTE (signal at 13) and 11 for GSM
    // (signal at 10). With it, every index can be read safely.
    size_t tokensNeeded;
};

// CAT-M and CAT-NB share the LTE layout. In the GSM layout the area code comes before the cell id.
constexpr Cell_Row kLteRow = {"lte", 4, 5, 6, 12, 13, 14};
constexpr Cell_Row kGsmRow = {"gsm", 3, 4, 6, 5, 10, 11};

const Cell_Row* rowFor(const std::string& networkType)
{
    // Types are compared with their quotes, as they appear in the token.
    if (networkType == "\"CAT-M\"" || networkType == "\"CAT-NB\"") {
        return &kLteRow;
    }
    if (networkType == "\"GSM\"") {
        return &kGsmRow;
    }
    return nullptr;
}

nlohmann::json baseStations(const Cell_Row& row, const std::vector<std::string>& tokens)
{
    const nlohmann::json cell = {
        {"CellId", hexValue(tokens[row.cellId])},
        {"LocationAreaCode", hexValue(tokens[row.areaCode])},
        {"SignalStrengthDbm", decimalValue(tokens[row.signal])},
    };
    return {{"BaseStations",
             {
                 {"RadioType", row.radioType},
                 {"MobileCountryCode", decimalValue(tokens[row.countryCode])},
                 {"MobileNetworkCode", decimalValue(tokens[row.networkCode])},
                 {"InRange", nlohmann::json::array({cell})},
             }}};
}

} // namespace

Scan_Cell::Scan_Cell(AT_Drv_Iface* modem) : modem_(modem) {}

int Scan_Cell::scan(Report_Document& location)
{
    std::string reply;
    if (modem_->sendCommand("AT+QENG=\"servingcell\"\r", reply) != 0) {
        logMessage(LOG_ERR, "Write to cell device failed.");
        return -1;
    }
    // This is only logged: a reply without +QENG is still parsed.
    if (reply.find("+QENG: ") != std::string::npos) {
        logMessage(LOG_INFO, "Cell scan found +QENG.");
    }
    if (reply.find("SEARCH") != std::string::npos) {
        logMessage(LOG_ERR, "Cell scan found SEARCH. Retry later.");
        return -1;
    }

    const std::vector<std::string> tokens = splitReply(reply, ',');
    logMessage(LOG_DEBUG, "Cell scan found tokens <%s>", listTokens(tokens).c_str());
    // tokens[2] must exist before it can pick a row. The row's own minimum is checked after that.
    if (tokens.size() < 3) {
        logMessage(LOG_ERR, "Cell scan too few tokens.");
        return -1;
    }

    const Cell_Row* row = rowFor(tokens[2]);
    if (row == nullptr) {
        logMessage(LOG_ERR, "Cell scan unknown network type <%s>. Aborting", tokens[2].c_str());
        return -1;
    }
    if (tokens.size() < row->tokensNeeded) {
        logMessage(LOG_ERR, "Cell scan too few tokens.");
        return -1;
    }

    const std::string fragment = baseStations(*row, tokens).dump();
    logMessage(LOG_DEBUG, "Cell scan %s built <%s>", row->radioType, fragment.c_str());
    location.setData(fragment);
    return 0;
}
