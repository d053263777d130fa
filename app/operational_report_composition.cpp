/*
 * Owns the web-service clients, the clock, the scanner and the compression chain that the
 * operational report reads, and builds the pipeline over them and the device objects passed in.
 * The schema object supplies both the path and the shared validator. forEventFilter rereads the
 * schema file on each call.
 */
#include "app/operational_report_composition.h"

#include "app/report_assembly.h"
#include "foundation/read_json_file.h"

Operational_Schema::Operational_Schema(std::string path) : path_(std::move(path)) {}

Schema_Validator Operational_Schema::forEventFilter()
{
    // The file is read anew on each call, so a changed schema is picked up.
    Read_Json_File schemaFile(path_, "");
    return buildSchemaValidator(schemaFile, &validator_);
}

// pipeline_ is declared last, so when sources() runs in its initializer every member it points at
// is already constructed; declaring it earlier would hand the pipeline pointers to unbuilt
// objects.
Operational_Report_Composition::Operational_Report_Composition(const Device_Identity& identity,
                                                               const Web_Service_Address& webService,
                                                               Operational_Schema& schema,
                                                               const Operational_Report_Devices& devices)
    : timeParameters_(webService.host, webService.port, &transfer_, WS_RESOURCE_PARAMETERS, "/data"),
      parameters_(webService.host, webService.port, &transfer_, WS_RESOURCE_PARAMETERS, "/data"),
      events_(webService.host, webService.port, &transfer_, WS_RESOURCE_EVENTS, "/data"),
      meterParameters_(webService.host, webService.port, &transfer_, WS_RESOURCE_PARAMETERS, "/data"),
      timestamps_(&wallClock_, &timeParameters_), clock_(&timestamps_), compression_(&zlib_, &zlib_),
      zlibStep_(&compression_), pipeline_(identity, sources(devices, schema))
{
}

Operational_Report_Sources Operational_Report_Composition::sources(const Operational_Report_Devices& devices,
                                                                   Operational_Schema& schema)
{
    Operational_Report_Sources sources;
    sources.clock = &clock_;
    sources.cellScanner = devices.cellScanner;
    sources.wifiScanner = devices.wifiScanner;
    sources.signalStrength = devices.signalStrength;
    sources.modemIdent = devices.modemIdent;
    sources.parameters = &parameters_;
    sources.events = &events_;
    sources.machineMeter = &meterParameters_;
    sources.counter = devices.counter;
    sources.network = devices.network;
    sources.schemaPath = schema.path();
    sources.scanner = &scanner_;
    sources.validator = schema.validator();
    sources.compression = &zlibStep_;
    return sources;
}
