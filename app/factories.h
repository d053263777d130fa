#pragma once
// The composition of the report pipeline, schedulers, publisher and helpers
// for start-up. Each factory keeps its objects as function-local statics that
// live until the process ends, and hands them to the builder or constructor
// that takes them as dependencies (what the tests exercise). Every
// web-service client built here talks to the local web service at
// platform::kWebServiceHost and platform::kWebServicePort.

#include <string>

#include "app/archive_counter.h"
#include "app/device_identity.h"
#include "app/event_uuid_remover.h"
#include "app/file_put_iface.h"
#include "app/payload_cache.h"
#include "app/publish_report_interactor.h"
#include "app/send_report_scheduled.h"
#include "device/at_drv_iface.h"
#include "device/get_network_interactor.h"
#include "foundation/report_document.h"
#include "foundation/validator_iface.h"

// The operational report: nine parts over the modem, the Wi-Fi scan, the
// network manager and the web service, the schema "/opt/zem/schema.json", a
// validator and the "ZLIB" compressor. Runs the parts' first generations.
Report_Document buildOperationalReportPipeline(Device_Identity identity,
                                               Get_Network_Interactor* network,
                                               Archive_Counter* counter, AT_Drv_Iface* modem);
// The twin report: "/parameters" and "/images" against "/opt/zem/TwinSchema.json".
Report_Document buildTwinReportPipeline();
// The operational schema with its validator, for the event filter: the
// validator is the operational pipeline's, so the filter takes the errors of
// the validation that has just failed.
Schema_Validator buildSchemaValidator();

// Schedulers whose period is the "/parameters" value at the given JSON
// pointer; each starts at the monotonic clock's current second.
Send_Report_Scheduled buildOperationalScheduler(const std::string& periodPointer);
Send_Report_Scheduled buildShadowScheduler(const std::string& periodPointer);
Send_Report_Scheduled buildTimeSyncScheduler(const std::string& periodPointer);

// "neloApp" with the serial and board id read from the machine parameters.
Device_Identity buildDeviceIdentity();

// The publisher over the cloud object's publishing interface (the cloud object
// itself is passed; its class lives in a layer above this one). The identity
// is not read.
Publish_Report_Interactor buildPublishReportInteractor(File_Put_Iface& cloud, Device_Identity identity);

// The remover of published events through "/events/<uuid>" update requests.
Event_UUID_Remover buildEventUuidRemover();

// A cache of "{}" over the one diff of the process (largest text 100000 bytes).
Payload_Cache buildPayloadCache();
