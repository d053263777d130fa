#include "commands/fota_status_report.h"

#include "foundation/curl_data_transfer.h"
#include "foundation/iso8601_time.h"
#include "foundation/json_parse.h"
#include "foundation/linux_time.h"
#include "foundation/status_codes.h"
#include "foundation/ws_parameters.h"

namespace {

// The image list as {"0": ..., "1": ...}: an array's elements, an object's
// member values in name order, or a single other value as "0".
nlohmann::json numberedMembers(const nlohmann::json& value)
{
    nlohmann::json numbered = nlohmann::json::object();
    if (value.is_array() || value.is_object()) {
        size_t index = 0;
        for (const auto& element : value) {
            numbered[std::to_string(index++)] = element;
        }
    } else {
        numbered["0"] = value;
    }
    return numbered;
}

} // namespace

Fota_Status_Report::Fota_Status_Report(Web_Service_Address webService, Time_Source_Iface* clock)
    : webService_(std::move(webService)), clock_(clock)
{
}

void Fota_Status_Report::reset()
{
    document_ = nlohmann::json::object();
    log_ = nlohmann::json::object();
    counter_ = 0;
}

void Fota_Status_Report::report(int status, int detail, Observer_Iface* reporter, const std::string& text,
                                const std::string& document)
{
    if (status == kResetStatus) {
        reset();
        return;
    }
    const std::string now = timestamp();
    document_["Status"] = fotaStatusName(status);
    document_["StatusCode"] = status;
    document_["StatusDetail"] = fotaStatusDetailName(detail);
    document_["StatusDetailCode"] = detail;
    if (!document.empty()) {
        document_["Document"] = document;
    }
    log_[std::to_string(counter_++)] = now + " " + fotaStatusDetailMessage(detail) + text;
    document_["fotaLog"] = log_;
    readImages();
    send(reporter, document_);
}

void Fota_Status_Report::sendDefault(Observer_Iface* reporter)
{
    const nlohmann::json allNull = {{"Status", nullptr},   {"StatusCode", nullptr}, {"StatusDetail", nullptr},
                                    {"StatusDetailCode", nullptr}, {"Document", nullptr}, {"fotaLog", nullptr},
                                    {"images", nullptr}};
    report(kResetStatus, -1, reporter, "", "");
    send(reporter, allNull);
}

// A client per call, so the format follows the machine parameter as it is now.
std::string Fota_Status_Report::timestamp()
{
    Curl_Data_Transfer transfer;
    WS_Parameters parameters(webService_.host, webService_.port, &transfer, WS_RESOURCE_PARAMETERS, "/data");
    Linux_Time wallClock;
    ISO8601_Time time(clock_ != nullptr ? clock_ : &wallClock, &parameters);
    return time.getTimestamp();
}

// A failed read or an unparsable list leaves the images of the last good read.
void Fota_Status_Report::readImages()
{
    Curl_Data_Transfer transfer;
    WS_Parameters images(webService_.host, webService_.port, &transfer, WS_RESOURCE_IMAGES, "/data/image");
    std::string text;
    if (images.read(text) != 0) {
        return;
    }
    nlohmann::json list;
    if (!parseJsonLogged(text, list, "Exception when trying to parse job ws images <" + text + ">.")) {
        return;
    }
    if (!list.is_null()) {
        document_["images"] = numberedMembers(list);
    }
}

// Outside text (entry names, transfer errors, the image list) may hold invalid
// UTF-8: it is replaced rather than thrown on, which would end the job's thread.
void Fota_Status_Report::send(Observer_Iface* reporter, const nlohmann::json& document)
{
    if (reporter == nullptr) {
        return;
    }
    Observer_Argument argument;
    argument.set(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    reporter->update(nullptr, &argument);
}

Fota_Status_Report& processFotaStatusReport()
{
    static Fota_Status_Report report;
    return report;
}

void reportFotaStatus(int status, int detail, Observer_Iface* reporter, std::string text, std::string document)
{
    processFotaStatusReport().report(status, detail, reporter, text, document);
}

void defaultFotaStatus(Observer_Iface* reporter)
{
    processFotaStatusReport().sendDefault(reporter);
}
