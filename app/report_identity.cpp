/*
 * Builds the identity part as one compact JSON object from the stored device identity and the
 * clock's timestamp, read afresh on each call.
 */
#include "app/report_identity.h"

#include "app/report_json.h"

Report_Identity::Report_Identity(const Device_Identity& identity, Get_Current_Time* clock)
    : identity_(identity), clock_(clock)
{
}

std::string Report_Identity::generate(int& status)
{
    const nlohmann::json part = {{"Serial#", identity_.getSerial()},
                                 {"BoardId#", identity_.getBoardId()},
                                 {"CreatedDateTime", clock_->getTimestamp()}};
    // No step here reports a failure, so status is always 0.
    status = 0;
    return compactDump(part);
}
