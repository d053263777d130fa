/*
 * Hands the stored schema and parts to the scanner, and signals failure only by an empty result.
 */
#include "app/generate_report_interactor.h"

Generate_Report_Interactor::Generate_Report_Interactor(const std::string& schema,
                                                       Schema_Scan_Iface* scanner,
                                                       const std::vector<Report_Document>& parts)
    : schema_(schema), scanner_(scanner), parts_(parts)
{
}

std::string Generate_Report_Interactor::generate(int& status)
{
    std::string report = scanner_->scan(schema_, parts_);
    // A non-empty report leaves status as the caller set it, so the caller must set it first.
    if (report.empty()) {
        status = -1;
    }
    return report;
}
