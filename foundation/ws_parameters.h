#pragma once
// Client of the machine's local web service: reads one value out of a resource
// document (GET of the resource, value at a JSON pointer) and writes one setting
// (POST of {"value": ...} to the path followed by "/update").

#include <array>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/data_transfer.h"
#include "foundation/settings.h"

// Index of the resource that WS_Parameters::read fetches.
enum WS_Resource {
    WS_RESOURCE_PARAMETERS = 0,
    WS_RESOURCE_IMAGES = 1,
    WS_RESOURCE_EVENTS = 2,
    WS_RESOURCE_HISTOGRAMS = 3,
};

class WS_Parameters : public Settings_Writer_Iface, public Settings_Reader_Iface {
public:
    // transfer is not owned and must outlive the client.
    WS_Parameters(const std::string& host, int port, Data_Transfer* transfer, int resource,
                  const std::string& jsonPointer);

    // Writes value to path (e.g. "/parameters/Telemetry/IMEI"); 0 on success, the
    // transfer's result when the request failed (CURLE_HTTP_RETURNED_ERROR for
    // a 5xx reply without an "error" member: no answer of the service), else
    // -1 with a text in result.
    int write(std::string& result, const std::string& path, const std::string& value) override;
    // The value at the JSON pointer as text; 0 on success, the transfer's result
    // when the request failed, else -1 with a failure text in value.
    int read(std::string& value) override;
    // As read(), but an object or array value comes parsed in document and
    // value is left empty: no text is made of it.
    int readParsed(std::string& value, nlohmann::json& document) override;
    void setPointer(const std::string& pointer) override;

private:
    std::string resourceUrl() const;
    int readValue(std::string& value, nlohmann::json* parsed);
    // The reply, parsed; 0, or the transfer's result or -1 with the failure text in failure.
    int fetch(const std::string& url, nlohmann::json& reply, std::string& failure);
    // The value at the pointer out of reply (moved out when owned, else copied).
    int valueAtPointer(nlohmann::json& reply, bool owned, std::string& value, nlohmann::json* parsed) const;

    std::string host_;
    int port_;
    Data_Transfer* transfer_;
    int resource_;
    std::array<std::string, 4> resourcePaths_;
    std::string jsonPointer_;
};
