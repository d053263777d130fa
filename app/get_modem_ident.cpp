/*
 * Asks the modem-ident source for a fragment, merges it into an empty JSON tree, and keeps the
 * compact dump in lastReport_, which generate returns on success.
 */
#include "app/get_modem_ident.h"

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "app/report_json.h"
#include "foundation/logger.h"

Get_Modem_Ident::Get_Modem_Ident(Modem_Ident_Iface* source) : source_(source) {}

int Get_Modem_Ident::refresh()
{
    Report_Document scratch;
    nlohmann::json ident;

    int result = source_->getModemIdent(scratch);
    if (result == 0) {
        logMessage(LOG_DEBUG, "Get ident <%s>", scratch.getData().c_str());
        if (!mergeReportFragment(scratch.getData(), ident, "modem ident")) {
            result = -1;
        }
    } else {
        logMessage(LOG_ERR, "Modem ident did not return successfully <%d>", result);
    }

    // Rewritten even on failure, so lastReport_ then holds the dump of ident as a failed or
    // skipped merge left it.
    lastReport_.clearData();
    lastReport_.setData(compactDump(ident));
    logMessage(LOG_DEBUG, "Modem Ident report <%s>", lastReport_.getData().c_str());
    return result;
}

std::string Get_Modem_Ident::generate(int& status)
{
    status = refresh();
    // On failure the caller gets an empty string, not the dump stored by refresh.
    return status != 0 ? std::string() : lastReport_.getData();
}
