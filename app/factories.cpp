/*
 * Wires concrete device, web-service and JSON objects into the report pipelines, schedulers,
 * remover, cache and identity. Most objects are function-local statics, so the first call of a
 * factory builds them and later calls reuse them; constructor arguments from later calls, such as
 * identity, devices or periodPointer, are then ignored. Objects hold pointers to one another,
 * which stay valid because the statics live until the process ends. operationalSchema gives the
 * operational pipeline and the event filter one shared schema and validator. buildDeviceIdentity
 * alone uses locals, because its reader serves a single read.
 */
#include "app/factories.h"

#include <cstdint>

#include "app/json_uuid_scanner.h"
#include "app/operational_report_composition.h"
#include "app/remove_resource_uuid.h"
#include "app/twin_report_pipeline.h"
#include "device/iw_scrape.h"
#include "device/modem_id.h"
#include "device/scan_cell.h"
#include "device/scan_wifi.h"
#include "device/signal_strength_cell.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/expiration_time.h"
#include "foundation/json_scanner.h"
#include "foundation/json_vali.h"
#include "foundation/monotonic_time.h"
#include "foundation/platform.h"
#include "foundation/ws_parameters.h"

namespace {

const std::string kHost = platform::kWebServiceHost;
const int kPort = platform::kWebServicePort;

// The three schedulers share one body; each Job has statics of its own.
enum class Job { Operational, Shadow, TimeSync };

// Each Job value instantiates a separate function, so the three schedulers get separate clocks,
// transfers, readers and expiry timers even though the body is the same.
template <Job>
Send_Report_Scheduled buildScheduler(const std::string& periodPointer)
{
    static Monotonic_Time clock;
    static std::int64_t startTime;
    // Assigned on every call, not only the first, so each call restarts the start time that the
    // scheduler points at; the reader keeps the periodPointer from the first call.
    startTime = static_cast<std::int64_t>(clock.getSeconds());
    static Curl_Data_Transfer transfer;
    static WS_Parameters reader(kHost, kPort, &transfer, WS_RESOURCE_PARAMETERS, periodPointer);
    static Expiration_Time expiry(&clock);
    // The scheduler keeps pointers to these statics, so it stays valid after this function
    // returns.
    return Send_Report_Scheduled(&startTime, &expiry, &reader, &clock);
}

// The operational schema with the one validator that the pipeline and the
// event filter share.
Operational_Schema& operationalSchema()
{
    // Built on first use; every caller gets this one instance.
    static Operational_Schema schema(platform::kSchemaFile);
    return schema;
}

} // namespace

Report_Document buildOperationalReportPipeline(Device_Identity identity,
                                               Get_Network_Interactor* network,
                                               Archive_Counter* counter, AT_Drv_Iface* modem)
{
    // All four device objects keep the modem passed on the first call.
    static Scan_Cell cellScanner(modem);
    static Iw_Scrape scraper;
    static Scan_Wifi wifiScanner(&scraper);
    static Signal_Strength_Cell signalStrength(modem);
    static Modem_Id modemIdent(modem);

    Operational_Report_Devices devices;
    devices.cellScanner = &cellScanner;
    devices.wifiScanner = &wifiScanner;
    devices.signalStrength = &signalStrength;
    devices.modemIdent = &modemIdent;
    devices.counter = counter;
    devices.network = network;
    // Static, so the identity and devices of the first call are captured; later calls get this
    // same composition's document.
    static Operational_Report_Composition composition(identity, Web_Service_Address(), operationalSchema(),
                                                      devices);
    return composition.document();
}

Report_Document buildTwinReportPipeline()
{
    static Curl_Data_Transfer transfer;
    // The parameter and image readers share one transfer object and differ only in the resource.
    static WS_Parameters parameters(kHost, kPort, &transfer, WS_RESOURCE_PARAMETERS, "/data");
    static WS_Parameters images(kHost, kPort, &transfer, WS_RESOURCE_IMAGES, "/data");
    static Json_Scanner scanner;
    static Json_Vali validator;
    static Twin_Report_Pipeline pipeline(
        {&parameters, &images, platform::kTwinSchemaFile, &scanner, &validator});
    return pipeline.document();
}

Schema_Validator buildSchemaValidator()
{
    return operationalSchema().forEventFilter();
}

Send_Report_Scheduled buildOperationalScheduler(const std::string& periodPointer)
{
    return buildScheduler<Job::Operational>(periodPointer);
}

Send_Report_Scheduled buildShadowScheduler(const std::string& periodPointer)
{
    return buildScheduler<Job::Shadow>(periodPointer);
}

Send_Report_Scheduled buildTimeSyncScheduler(const std::string& periodPointer)
{
    return buildScheduler<Job::TimeSync>(periodPointer);
}

// Locals, not statics: these objects live only long enough to read the identity once.
Device_Identity buildDeviceIdentity()
{
    Curl_Data_Transfer transfer;
    // The starting pointer is replaced by the setPointer calls that buildDeviceIdentity makes
    // before each read.
    WS_Parameters parameters(kHost, kPort, &transfer, WS_RESOURCE_PARAMETERS, "/data/General/Serial");
    return buildDeviceIdentity(parameters);
}

Publish_Report_Interactor buildPublishReportInteractor(File_Put_Iface& cloud, Device_Identity)
{
    return Publish_Report_Interactor(&cloud);
}

Event_UUID_Remover buildEventUuidRemover()
{
    static Curl_Data_Transfer transfer;
    static WS_Parameters events(kHost, kPort, &transfer, WS_RESOURCE_EVENTS, "/data");
    static Json_UUID_Scanner scanner;
    static Remove_Resource_UUID remover(&events);
    return Event_UUID_Remover(&scanner, &remover);
}

Payload_Cache buildPayloadCache()
{
    // One diff is shared by every cache this factory returns, while each call makes a new cache
    // that starts from "{}".
    static Payload_Diff diff(100000);
    return Payload_Cache("{}", &diff);
}
