/*
 * Reads the signal strength once per refresh, stores the fragment as compact JSON in lastReport_,
 * and hands that text out as a report part.
 */
#include "app/signal_strength_update.h"

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "app/report_json.h"
#include "foundation/logger.h"

Signal_Strength_Update::Signal_Strength_Update(Signal_Strength_Iface* source) : source_(source) {}

int Signal_Strength_Update::refresh()
{
    Report_Document scratch;
    nlohmann::json strength;

    int result = source_->getSignalStrength(scratch);
    if (result == 0) {
        logMessage(LOG_DEBUG, "Signal strength scan <%s>", scratch.getData().c_str());
        // When the fragment is not an object, strength stays null, so the stored report becomes
        // "null".
        if (!mergeReportFragment(scratch.getData(), strength, "signal strength scan")) {
            result = -1;
        }
    } else {
        logMessage(LOG_ERR, "Signal strength scan did not return successfully <%d>", result);
    }

    // The report is stored after a failure as well, so a failed read replaces the previous
    // strength rather than keeping it.
    lastReport_.clearData();
    lastReport_.setData(compactDump(strength));
    logMessage(LOG_DEBUG, "Strength report <%s>", lastReport_.getData().c_str());
    return result;
}

std::string Signal_Strength_Update::generate(int& status)
{
    status = refresh();
    return status != 0 ? std::string() : lastReport_.getData();
}
