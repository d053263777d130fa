#pragma once
// Generates a whole report: every part is regenerated, the parts are merged
// and the members the schema names are kept (the scanner's work).

#include <string>
#include <vector>

#include "foundation/json_scanner.h"
#include "foundation/report_document.h"
#include "foundation/report_steps.h"

class Generate_Report_Interactor : public Report_Generator_Iface {
public:
    // The schema text and the parts are copied; scanner is not owned.
    Generate_Report_Interactor(const std::string& schema, Schema_Scan_Iface* scanner,
                               const std::vector<Report_Document>& parts);

    // The report text; status becomes -1 when the scan produced nothing (the
    // schema is unusable), and is left alone otherwise.
    std::string generate(int& status) override;

private:
    std::string schema_;
    Schema_Scan_Iface* scanner_;
    std::vector<Report_Document> parts_;
};
