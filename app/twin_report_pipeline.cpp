/*
 * Builds the twin document on each call: the parameters and images parts generate afresh, then the
 * assembly equips one report from both.
 */
#include "app/twin_report_pipeline.h"

#include <vector>

Twin_Report_Pipeline::Twin_Report_Pipeline(const Twin_Report_Sources& sources)
    : parametersData_(sources.parameters), imagesData_(sources.images),
      assembly_(sources.schemaPath, "Twin ", sources.scanner, sources.validator)
{
}

Report_Document Twin_Report_Pipeline::document()
{
    Report_Document parameters;
    parameters.setGenerator(&parametersData_);
    parameters.generate();
    Report_Document images;
    images.setGenerator(&imagesData_);
    images.generate();

    Report_Document report;
    // The parts go in as copies held by the vector, parameters first, then images.
    assembly_.equip(report, std::vector<Report_Document>{parameters, images});
    return report;
}
