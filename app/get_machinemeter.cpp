/*
 * Reads the machine meter parameter through the reader, converts it to a 32-bit value and reports
 * it as JSON. On every path a report is produced; a failed read or conversion gives value -1 and
 * leaves status at -1.
 */
#include "app/get_machinemeter.h"

#include <cstdint>
#include <stdexcept>
#include <syslog.h>

#include <nlohmann/json.hpp>

#include "app/long32.h"
#include "foundation/logger.h"

Get_MachineMeter::Get_MachineMeter(Settings_Reader_Iface* reader) : reader_(reader) {}

std::string Get_MachineMeter::generate(int& status)
{
    status = -1;
    std::int32_t value = -1;

    std::string text;
    // Set on every call, so the read uses this pointer whatever the reader pointed at before.
    reader_->setPointer("/data/General/MachineMeter");
    if (reader_->read(text) != 0) {
        logMessage(LOG_ERR, "Failed to get MachineMeter parameter <%s> reporting \"-1.\"",
                   text.c_str());
    } else {
        try {
            // status becomes 0 only after the conversion succeeds; an exception leaves both value
            // and status at -1.
            value = static_cast<std::int32_t>(stolInt32(text));
            status = 0;
        } catch (const std::invalid_argument& error) {
            logMessage(LOG_ERR, "Error getting MachineMeter <%s>. Invalid argument: <%s>",
                       text.c_str(), error.what());
        } catch (const std::out_of_range& error) {
            logMessage(LOG_ERR, "Error getting MachineMeter <%s>. Out of Range error: <%s>",
                       text.c_str(), error.what());
        } catch (...) {
            logMessage(LOG_ERR, "Error getting MachineMeter <%s>. Undefined error", text.c_str());
        }
    }
    return nlohmann::json{{"MachineMeter", value}}.dump();
}
