/*
 * Reads the schema through a file-backed resource and builds the report generator over it and the
 * given parts once, then attaches that generator to each document. It then rereads the schema file
 * for validation.
 */
#include "app/report_assembly.h"

#include <syslog.h>

#include "foundation/logger.h"

Report_Assembly::Report_Assembly(const std::string& schemaPath, const char* schemaName,
                                 Schema_Scan_Iface* scanner, Validator_Iface* validator)
    : schemaPath_(schemaPath), schemaName_(schemaName), scanner_(scanner), validator_(validator),
      schemaFile_(schemaPath, ""), schemaResource_(&schemaFile_)
{
}

void Report_Assembly::equip(Report_Document& document, const std::vector<Report_Document>& parts)
{
    Report_Document schema;
    schema.setGenerator(&schemaResource_);
    schema.generate();
    // Later calls reuse the first generator, so a changed schema or part list after the first
    // equip does not affect generation.
    if (!generator_) {
        generator_ = std::make_unique<Generate_Report_Interactor>(schema.getData(), scanner_, parts);
    }
    document.setGenerator(generator_.get());

    Read_Json_File validationSchema(schemaPath_, "");
    std::string text;
    if (validationSchema.read(text) != 0) {
        logMessage(LOG_ERR, "Failed to get %sschema <%s>", schemaName_, text.c_str());
        // On a read failure the document keeps its generator but gets no validator.
        return;
    }
    if (!validation_) {
        validation_ = std::make_unique<Validate_JSON_Interactor>(text, validator_);
    }
    document.setValidator(validation_.get());
}

Schema_Validator buildSchemaValidator(Settings_Reader_Iface& schemaFile, Validator_Iface* validator)
{
    std::string text;
    if (schemaFile.read(text) != 0) {
        // The failure is only logged; the validator is built over whatever text the read left.
        logMessage(LOG_ERR, "Failed to get schema <%s>", text.c_str());
    }
    return Schema_Validator(text, validator);
}
