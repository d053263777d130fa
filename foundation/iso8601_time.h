#pragma once
// Timestamps for documents: UTC ("2024-03-05T14:07:09Z") unless the machine
// parameter "/data/Telemetry/EventTimestampFormatUTC" reads "false", then local
// time with its offset ("2024-03-05T15:07:09+0100").

#include <string>

#include "foundation/settings.h"
#include "foundation/time_iface.h"

class ISO8601_Time : public Current_Time_Iface {
public:
    // Neither pointer is owned. The reader's pointer is moved on every call, so
    // the reader must not be shared with a user that relies on its pointer; one
    // object serves one thread at a time.
    ISO8601_Time(Time_Source_Iface* clock, Settings_Reader_Iface* reader);

    std::string getTimestamp() override;

private:
    bool utcWanted();

    Time_Source_Iface* clock_;
    Settings_Reader_Iface* reader_;
};
