#pragma once
// The firmware status document that a firmware job sends to the cloud at every
// step: the current status and detail (codes and names), the job document, a
// running log of the job's steps with their times, and the machine's image list.

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/observer.h"
#include "foundation/time_iface.h"
#include "foundation/web_service_address.h"

class Fota_Status_Report {
public:
    // Status code that resets the report and sends nothing.
    static constexpr int kResetStatus = -3;

    // clock null means the wall clock. The timestamp format and the image list
    // are read from the web service at every report.
    explicit Fota_Status_Report(Web_Service_Address webService = Web_Service_Address(),
                                Time_Source_Iface* clock = nullptr);

    // Adds one step to the log and sends the whole document to reporter's update
    // (null subject, the document's compact text as a std::string). A non-empty
    // document becomes "Document". kResetStatus only clears the report.
    void report(int status, int detail, Observer_Iface* reporter, const std::string& text,
                const std::string& document);
    // Clears the report, then sends the document whose members are all null.
    void sendDefault(Observer_Iface* reporter);

private:
    void reset();
    std::string timestamp();
    void readImages();
    static void send(Observer_Iface* reporter, const nlohmann::json& document);

    Web_Service_Address webService_;
    Time_Source_Iface* clock_;
    nlohmann::json document_ = nlohmann::json::object();
    nlohmann::json log_ = nlohmann::json::object();
    unsigned long counter_ = 0;
};

// The process-wide report that the free functions below serve. Only the one
// firmware job that may run at a time uses it, so it has no lock.
Fota_Status_Report& processFotaStatusReport();

void reportFotaStatus(int status, int detail, Observer_Iface* reporter, std::string text, std::string document);
void defaultFotaStatus(Observer_Iface* reporter);
