#pragma once
// Decides when a periodic job of the main loop is due: a period read from a
// machine parameter, a due time on the monotonic clock, an optional retry two
// minutes after a failed send and, for the operational report, one forced
// upload requested by a cloud command (through update, on the command worker
// thread); a request for another waits until that one is answered. The
// forced-request fields are guarded by a lock; everything else belongs to the
// main loop.

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/observer.h"
#include "foundation/settings.h"
#include "foundation/time_iface.h"

class Send_Report_Scheduled : public Observer_Iface {
public:
    // Forced-upload outcome while it is not known yet.
    static constexpr std::int32_t kStatusUnknown = -99;

    // startTime: when the first job is due (monotonic seconds, read once).
    // expiry and clock run on the same monotonic clock; none is owned. Reads
    // the period once.
    Send_Report_Scheduled(const std::int64_t* startTime, Expiry_Iface* expiry,
                          Settings_Reader_Iface* periodReader, Time_Source_Iface* clock);
    Send_Report_Scheduled(const Send_Report_Scheduled&) = delete;
    Send_Report_Scheduled& operator=(const Send_Report_Scheduled&) = delete;

    // True when the period or a pending retry has come due (a period of 0 or
    // less turns both off), or a forced upload is waiting.
    bool isDue();
    // Reads the period parameter again; a change restarts the period from now.
    void updatePeriod();
    // Makes the job due again after the retry interval; returns 0.
    int scheduleRetry();

    // A forced-upload request {"uuid", "compressionType", "removeEvents",
    // "triageValidation"}; answers "WAIT", "SUCCESS" or "FAILED" into the
    // argument. While another request is held, it is answered "WAIT" and not taken.
    void update(Observable_Iface* subject, Observer_Argument* argument) override;

    bool isForced();
    void clearForced();
    std::string getUuid();
    std::string getCompressionType();
    bool getRemoveEvents();
    // The forced upload's outcome: 0 delivered, anything else failed.
    void setStatus(std::int32_t status);

    std::int32_t getPeriod() const;

private:
    bool expired(std::int64_t dueTime);
    std::int64_t now();
    bool acceptable(const nlohmann::json& request);
    void hold(const nlohmann::json& request);
    std::string answer();

    const std::int32_t defaultPeriod_ = 21600;
    const std::int32_t retryInterval_ = 120;
    const std::int32_t minimumPeriod_ = 2 * retryInterval_;
    Expiry_Iface* expiry_;
    Time_Source_Iface* clock_;
    // Due times are 64-bit: now plus a period near the 32-bit limit must not wrap.
    std::int64_t nextDueTime_;
    std::int64_t retryDueTime_ = 0;
    std::int32_t period_;
    bool retryPending_ = false;
    Settings_Reader_Iface* periodReader_;

    std::mutex forcedMutex_;
    bool forced_ = false;
    std::string uuid_;
    bool removeEvents_ = false;
    bool triageValidation_ = false;
    std::string compressionType_ = "none";
    std::int32_t status_ = kStatusUnknown;
};
