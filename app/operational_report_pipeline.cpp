/*
 * Holds one generator per report part. On document(), it generates each part once in a fixed
 * order, lets the assembly attach the schema-driven generator and validator over those parts, and
 * adds the compression step under "ZLIB". The returned document points at members of this object,
 * so it must not outlive it.
 */
#include "app/operational_report_pipeline.h"

#include <vector>

namespace {

// A part document over generator, generated once.
Report_Document firstGeneration(Report_Generator_Iface* generator)
{
    Report_Document part;
    part.setGenerator(generator);
    part.generate();
    return part;
}

} // namespace

Operational_Report_Pipeline::Operational_Report_Pipeline(const Device_Identity& identity,
                                                         const Operational_Report_Sources& sources)
    : compression_(sources.compression), identity_(identity, sources.clock),
      location_(sources.cellScanner, sources.wifiScanner),
      signalStrength_(sources.signalStrength), modemIdent_(sources.modemIdent),
      parametersData_(sources.parameters), eventsData_(sources.events),
      archivedCount_(sources.counter), machineMeter_(sources.machineMeter),
      networkType_(sources.network),
      assembly_(sources.schemaPath, "", sources.scanner, sources.validator)
{
}

Report_Document Operational_Report_Pipeline::document()
{
    Report_Document report;

    // First generations in construction order (modem, Wi-Fi and web service
    // are asked in this order at start-up).
    const Report_Document location = firstGeneration(&location_);
    const Report_Document signalStrength = firstGeneration(&signalStrength_);
    const Report_Document modemIdent = firstGeneration(&modemIdent_);
    const Report_Document parameters = firstGeneration(&parametersData_);
    const Report_Document archivedCount = firstGeneration(&archivedCount_);
    const Report_Document machineMeter = firstGeneration(&machineMeter_);
    const Report_Document networkType = firstGeneration(&networkType_);
    // The identity part is generated late, after the device and web-service parts, though it comes
    // first in the merge.
    const Report_Document identity = firstGeneration(&identity_);
    const Report_Document events = firstGeneration(&eventsData_);

    // Merge order: later parts win for a member they repeat.
    const std::vector<Report_Document> parts = {identity,   location, signalStrength,
                                                modemIdent, parameters, events,
                                                archivedCount, machineMeter, networkType};
    // equip builds its generator only on the first call, so a second document() reuses the parts
    // captured the first time.
    assembly_.equip(report, parts);
    report.addCompression(compression_, "ZLIB");
    return report;
}
