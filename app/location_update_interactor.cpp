/*
 * Runs the cell scan and then the Wi-Fi scan into one scratch document, merging each successful
 * fragment into a single JSON value that becomes the stored location text. generate refreshes on
 * every call, so every report runs both scans again.
 */
#include "app/location_update_interactor.h"

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "app/report_json.h"
#include "foundation/logger.h"

namespace {

// Runs one scan into scratch and merges its fragment; true on success.
bool scanInto(Location_Iface* scanner, Report_Document& scratch, nlohmann::json& merged,
              const char* name)
{
    const int result = scanner->scan(scratch);
    if (result != 0) {
        logMessage(LOG_ERR, "%s scan did not return successfully <%d>", name, result);
        return false;
    }
    const std::string text = scratch.getData();
    logMessage(LOG_DEBUG, "%s scan <%s>", name, text.c_str());
    const std::string source = std::string(name) + " scan";
    return mergeReportFragment(text, merged, source.c_str());
}

} // namespace

Location_Update_Interactor::Location_Update_Interactor(Location_Iface* cellScanner,
                                                       Location_Iface* wifiScanner)
    : cellScanner_(cellScanner), wifiScanner_(wifiScanner)
{
}

int Location_Update_Interactor::refresh()
{
    Report_Document scratch;
    nlohmann::json merged;

    const bool cell = scanInto(cellScanner_, scratch, merged, "Cell");
    // The scratch is shared, so it is emptied before the Wi-Fi scan reuses it.
    scratch.clearData();
    const bool wifi = scanInto(wifiScanner_, scratch, merged, "Wifi");
    scratch.clearData();

    // When both scans fail, merged is still null and its compact dump is stored.
    location_.setData(compactDump(merged));
    logMessage(LOG_DEBUG, "Merged location report <%s>", location_.getData().c_str());

    if (cell && wifi) {
        return 0;
    }
    if (cell) {
        return 1;
    }
    return wifi ? 2 : -1;
}

std::string Location_Update_Interactor::generate(int& status)
{
    status = refresh();
    // A partial result (status 1 or 2) still returns the merged text; only -1 gives an empty one.
    return status < 0 ? std::string() : location_.getData();
}
