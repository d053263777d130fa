#pragma once
// The schema-driven half of a report pipeline: the generator that assembles
// the parts into the report the schema describes, and the validation against
// that schema. Both schema reads go through the file reader, so "file://"
// references are inlined.

#include <memory>
#include <string>
#include <vector>

#include "app/generate_report_interactor.h"
#include "app/get_data_resource.h"
#include "app/validate_json_interactor.h"
#include "foundation/read_json_file.h"
#include "foundation/validator_iface.h"

class Report_Assembly {
public:
    // schemaName is "" for the operational report and "Twin " for the twin,
    // as the failure message names it. scanner and validator are not owned.
    Report_Assembly(const std::string& schemaPath, const char* schemaName,
                    Schema_Scan_Iface* scanner, Validator_Iface* validator);

    // Gives document its generator over parts (built once, on the first call,
    // with the parts as they are then) and, when the schema can be read, its
    // validator.
    void equip(Report_Document& document, const std::vector<Report_Document>& parts);

private:
    std::string schemaPath_;
    const char* schemaName_;
    Schema_Scan_Iface* scanner_;
    Validator_Iface* validator_;
    Read_Json_File schemaFile_;
    Get_Data_Resource schemaResource_;
    std::unique_ptr<Generate_Report_Interactor> generator_;
    std::unique_ptr<Validate_JSON_Interactor> validation_;
};

// The operational schema (read through schemaFile) with its validator, for
// the event filter; the schema text is empty when the file cannot be read.
Schema_Validator buildSchemaValidator(Settings_Reader_Iface& schemaFile, Validator_Iface* validator);
