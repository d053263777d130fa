#pragma once
// The objects behind the twin report: the machine's parameters and images,
// assembled and validated against the twin schema. No compressor.

#include <string>

#include "app/get_data_resource.h"
#include "app/report_assembly.h"

// What the twin report is made from; nothing is owned.
struct Twin_Report_Sources {
    Settings_Reader_Iface* parameters = nullptr; // the "/parameters" data
    Settings_Reader_Iface* images = nullptr;     // the "/images" data
    std::string schemaPath;
    Schema_Scan_Iface* scanner = nullptr;
    Validator_Iface* validator = nullptr;
};

class Twin_Report_Pipeline {
public:
    explicit Twin_Report_Pipeline(const Twin_Report_Sources& sources);
    Twin_Report_Pipeline(const Twin_Report_Pipeline&) = delete;
    Twin_Report_Pipeline& operator=(const Twin_Report_Pipeline&) = delete;

    // Runs both parts' first generations and returns the twin document.
    Report_Document document();

private:
    Get_Data_Resource parametersData_;
    Get_Data_Resource imagesData_;
    Report_Assembly assembly_;
};
