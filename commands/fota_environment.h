#pragma once
// What a firmware job runs against: its stage directory, the local web service,
// the sleeper of its retry pauses, its download limits and its status report,
// all with the board's values by default so tests can point them elsewhere.

#include <chrono>
#include <string>

#include "commands/fota_stage.h"
#include "commands/fota_status_report.h"
#include "foundation/observer.h"
#include "foundation/platform.h"
#include "foundation/sleeper.h"
#include "foundation/web_service_address.h"

struct Fota_Download_Limits {
    // A server that does not answer the connect in this time fails the attempt.
    std::chrono::milliseconds connectTimeout{10000};
    // A transfer slower than lowSpeedBytes per second for lowSpeedTime is abandoned.
    long lowSpeedBytes = 1;
    std::chrono::seconds lowSpeedTime{30};
    // Package download attempts, and the pause after one that could not connect.
    int packageAttempts = 150;
    std::chrono::milliseconds retryPause{5000};
    // A certificate larger than this is refused.
    long long certificateMaxBytes = 1024 * 1024;
};

struct Fota_Environment {
    std::string stageDirectory = platform::kFotaStageDirectory;
    Web_Service_Address webService;
    Sleeper_Iface* sleeper = nullptr;    // null: the process-wide sleeper
    Fota_Download_Limits limits;
    Fota_Status_Report* status = nullptr; // null: the process-wide report
};

// What every step of a job uses: the environment, the job's status observer and its stage.
class Fota_Step_Context {
public:
    Fota_Step_Context(const Fota_Environment& environment, Observer_Iface* reporter, Fota_Stage& stage);

    // One (status, detail) step with its text, sent through the status report.
    void report(int status, int detail, const std::string& text = std::string()) const;
    // The same, also setting the report's "Document".
    void reportWithDocument(int status, int detail, const std::string& text, const std::string& document) const;
    // Clears the report and sends the all-null document.
    void reportDefault() const;

    const Fota_Environment& environment() const { return environment_; }
    Fota_Stage& stage() const { return stage_; }
    const Fota_Download_Limits& limits() const { return environment_.limits; }
    Sleeper_Iface& sleeper() const;
    // The stage's directory + "/" + name.
    std::string stagePath(const std::string& name) const { return stage_.pathOf(name); }

private:
    const Fota_Environment& environment_;
    Observer_Iface* reporter_;
    Fota_Status_Report& status_;
    Fota_Stage& stage_;
};
