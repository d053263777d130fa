#pragma once
// The main loop's three schedulers over a clock the test moves, each with its
// own period parameter.

#include <cstdint>
#include <memory>
#include <string>

#include "app/send_report_scheduled.h"
#include "foundation/expiration_time.h"
#include "service/main_loop.h"
#include "tests/support/fake_settings.h"

class Fake_Clock : public Time_Source_Iface {
public:
    time_t getSeconds() override { return seconds; }
    time_t seconds = 5000;
};

// One scheduler over its own period parameter, due at the clock's start time
// (its period is the default one, so reading it does not restart the period).
struct Scheduler {
    Scheduler(const char* pointer, const std::string& period, Fake_Clock& clock, Expiry_Iface& expiry)
        : start(clock.seconds)
    {
        reader.setPointer(pointer);
        reader.answer(pointer, 0, period);
        scheduler = std::make_unique<Send_Report_Scheduled>(&start, &expiry, &reader, &clock);
    }
    std::int64_t start;
    Fake_Settings_Reader reader;
    std::unique_ptr<Send_Report_Scheduled> scheduler;
};

struct Loop_Schedulers {
    Fake_Clock clock;
    Expiration_Time expiry{&clock};
    Scheduler operational{"/data/Telemetry/OperationalDataUploadIntervalSeconds", "21600", clock, expiry};
    Scheduler shadow{"/data/Telemetry/ShadowUploadIntervalSeconds", "21600", clock, expiry};
    Scheduler timeSync{"/data/Telemetry/NetworkTimeUpdateInterval", "21600", clock, expiry};

    // The main loop's parts get the three.
    void addTo(Main_Loop_Parts& parts) const
    {
        parts.operationalScheduler = operational.scheduler.get();
        parts.shadowScheduler = shadow.scheduler.get();
        parts.timeScheduler = timeSync.scheduler.get();
    }
};
