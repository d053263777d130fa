#pragma once
// The operational report as the service composes it: the web-service readers,
// the timestamp, the scanner, the schema's validator and the "ZLIB"
// compressor around the pipeline. The factories build the service's one
// instance; the benchmark builds its own over a local web service, so it
// measures what the service runs.

#include <string>

#include "app/operational_report_pipeline.h"
#include "app/report_compression.h"
#include "foundation/compression.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/iso8601_time.h"
#include "foundation/json_scanner.h"
#include "foundation/json_vali.h"
#include "foundation/linux_time.h"
#include "foundation/validator_iface.h"
#include "foundation/web_service_address.h"
#include "foundation/ws_parameters.h"
#include "foundation/zlib_compression.h"

// The operational schema file and its one validator. The pipeline validates
// with it and the event filter asks it for the error contexts, so the filter
// takes the errors of the validation that has just failed instead of
// validating the report a second time.
class Operational_Schema {
public:
    explicit Operational_Schema(std::string path);

    const std::string& path() const { return path_; }
    Validator_Iface* validator() { return &validator_; }
    // The schema as the file reads now, with the shared validator, for the
    // event filter ("Failed to get schema <%s>" when it cannot be read).
    Schema_Validator forEventFilter();

private:
    std::string path_;
    Json_Vali validator_;
};

// What the operational report reads from the devices; nothing is owned.
struct Operational_Report_Devices {
    Location_Iface* cellScanner = nullptr;
    Location_Iface* wifiScanner = nullptr;
    Signal_Strength_Iface* signalStrength = nullptr;
    Modem_Ident_Iface* modemIdent = nullptr;
    Archive_Counter* counter = nullptr;
    Get_Network_Interactor* network = nullptr;
};

class Operational_Report_Composition {
public:
    // schema is not owned and must outlive the composition.
    Operational_Report_Composition(const Device_Identity& identity, const Web_Service_Address& webService,
                                   Operational_Schema& schema, const Operational_Report_Devices& devices);
    Operational_Report_Composition(const Operational_Report_Composition&) = delete;
    Operational_Report_Composition& operator=(const Operational_Report_Composition&) = delete;

    // The report document (the parts' first generations run here).
    Report_Document document() { return pipeline_.document(); }

private:
    Operational_Report_Sources sources(const Operational_Report_Devices& devices, Operational_Schema& schema);

    Curl_Data_Transfer transfer_;
    // One client per user: the timestamp and the machine meter move their pointer.
    WS_Parameters timeParameters_;
    WS_Parameters parameters_;
    WS_Parameters events_;
    WS_Parameters meterParameters_;
    Linux_Time wallClock_;
    ISO8601_Time timestamps_;
    Get_Current_Time clock_;
    Json_Scanner scanner_;
    Zlib_Compression zlib_;
    Compression compression_;
    Report_Compression zlibStep_;
    Operational_Report_Pipeline pipeline_;
};
