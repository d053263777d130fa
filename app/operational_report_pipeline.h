#pragma once
// The objects behind the operational report: its nine part generators, the
// assembly over the schema and the "ZLIB" compressor. The documents it hands
// out point at them, so it lives as long as the process.

#include <string>

#include "app/archive_counter.h"
#include "app/device_identity.h"
#include "app/get_archived_count.h"
#include "app/get_data_resource.h"
#include "app/get_machinemeter.h"
#include "app/get_modem_ident.h"
#include "app/get_network_type.h"
#include "app/location_update_interactor.h"
#include "app/report_assembly.h"
#include "app/report_identity.h"
#include "app/signal_strength_update.h"

// What the operational report is made from; nothing is owned.
struct Operational_Report_Sources {
    Get_Current_Time* clock = nullptr;              // timestamp of the identity part
    Location_Iface* cellScanner = nullptr;
    Location_Iface* wifiScanner = nullptr;
    Signal_Strength_Iface* signalStrength = nullptr;
    Modem_Ident_Iface* modemIdent = nullptr;
    Settings_Reader_Iface* parameters = nullptr;    // the "/parameters" data
    Settings_Reader_Iface* events = nullptr;        // the "/events" data
    Settings_Reader_Iface* machineMeter = nullptr;  // on "/parameters"; serves no one else
    Archive_Counter* counter = nullptr;
    Get_Network_Interactor* network = nullptr;
    std::string schemaPath;
    Schema_Scan_Iface* scanner = nullptr;
    Validator_Iface* validator = nullptr;
    Report_Compression_Iface* compression = nullptr; // added under "ZLIB"
};

class Operational_Report_Pipeline {
public:
    Operational_Report_Pipeline(const Device_Identity& identity,
                                const Operational_Report_Sources& sources);
    Operational_Report_Pipeline(const Operational_Report_Pipeline&) = delete;
    Operational_Report_Pipeline& operator=(const Operational_Report_Pipeline&) = delete;

    // Runs every part's first generation (their texts stand in for a part
    // that fails later) and returns the report document: its generator merges
    // the parts in the order identity, location, signal strength, modem
    // identity, parameters, events, archived-file count, machine meter and
    // network type.
    Report_Document document();

private:
    Report_Compression_Iface* compression_;
    Report_Identity identity_;
    Location_Update_Interactor location_;
    Signal_Strength_Update signalStrength_;
    Get_Modem_Ident modemIdent_;
    Get_Data_Resource parametersData_;
    Get_Data_Resource eventsData_;
    Get_Archived_Count archivedCount_;
    Get_MachineMeter machineMeter_;
    Get_Network_Type networkType_;
    Report_Assembly assembly_;
};
