/*
 * Builds one Operational_Report_Pipeline for tests, wired to a local web service through a single
 * libcurl transfer shared by four WS_Parameters resources, all under the "/data" pointer, plus
 * fake location, modem and signal sources with fixed answers. Members are built in declaration
 * order, so the pipeline, declared last, receives pointers to members that already exist, and
 * sources() sets the fakes' answers while the pipeline is being built. The four resources are
 * separate objects over the same service: one feeds the timestamp, the others the parameters,
 * events and machine-meter parts.
 */
#pragma once
// The operational report pipeline over a local web service: the served
// "/parameters" and "/events" through libcurl, fixed device facts, and the
// real schema scanner, validator and "ZLIB" compressor.

#include <string>

#include "app/operational_report_pipeline.h"
#include "app/report_compression.h"
#include "foundation/compression.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/iso8601_time.h"
#include "foundation/json_scanner.h"
#include "foundation/json_vali.h"
#include "foundation/linux_time.h"
#include "foundation/ws_parameters.h"
#include "foundation/zlib_compression.h"
#include "tests/app/fake_device.h"
#include "tests/support/fake_web_service.h"

struct Operational_Report_Rig {
    // The initializer list follows declaration order; moving pipeline above any member it points
    // to would hand it pointers to objects not yet built.
    Operational_Report_Rig(const Fake_Web_Service& service, const std::string& schemaPath)
        : timeParameters(service.host(), service.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data"),
          parameters(service.host(), service.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data"),
          eventsResource(service.host(), service.port(), &transfer, WS_RESOURCE_EVENTS, "/data"),
          meter(service.host(), service.port(), &transfer, WS_RESOURCE_PARAMETERS, "/data"),
          pipeline(identity(), sources(schemaPath))
    {
    }

    static Device_Identity identity()
    {
        Device_Identity identity("neloApp");
        identity.setSerial("SN-7");
        identity.setBoardId("BOARD-1");
        return identity;
    }

    // Cell answers -1 and Wi-Fi 1, and any nonzero scan result counts as failed, so, as the
    // location test's row with the same results shows, the location part comes out empty with
    // status -1.
    Operational_Report_Sources sources(const std::string& schemaPath)
    {
        cell.result = -1;
        wifi.result = 1;
        strength.fragment = R"({"Connection":{"SignalStrengthDbm":{"Current":-80}}})";
        ident.fragment = R"({"Connection":{"ICCID":"8901","IMEI":"3520"}})";
        Operational_Report_Sources sources;
        sources.clock = &clock;
        sources.cellScanner = &cell;
        sources.wifiScanner = &wifi;
        sources.signalStrength = &strength;
        sources.modemIdent = &ident;
        sources.parameters = &parameters;
        sources.events = &eventsResource;
        sources.machineMeter = &meter;
        sources.counter = &counter;
        sources.network = &network;
        sources.schemaPath = schemaPath;
        sources.scanner = &scanner;
        sources.validator = &vali;
        sources.compression = &zlibStep;
        return sources;
    }

    Curl_Data_Transfer transfer;
    WS_Parameters timeParameters;
    WS_Parameters parameters;
    WS_Parameters eventsResource;
    WS_Parameters meter;
    Linux_Time wallClock;
    ISO8601_Time timestamps{&wallClock, &timeParameters};
    Get_Current_Time clock{&timestamps};
    Fake_Location cell;
    Fake_Location wifi;
    Fake_Signal_Strength strength;
    Fake_Modem_Ident ident;
    Archive_Counter counter;
    // With no collaborators the type stays undecided and reports an empty "Type", as the
    // network-type test shows.
    Get_Network_Interactor network{nullptr, nullptr, nullptr, nullptr, nullptr};
    Json_Scanner scanner;
    Json_Vali vali;
    Zlib_Compression zlib;
    Compression compression{&zlib, &zlib};
    Report_Compression zlibStep{&compression};
    Operational_Report_Pipeline pipeline; // last: built over everything above
};
