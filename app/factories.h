#pragma once
// The composition of the report pipeline, schedulers, publisher and helpers
// for start-up. Each factory keeps its objects as function-local statics that
// live until the process ends, and hands them to a builder that takes its
// dependencies (the builders are declared next to the classes they build).

#include "app/device_identity.h"
#include "app/file_put_iface.h"
#include "app/payload_cache.h"
#include "app/publish_report_interactor.h"

// A cache of "{}" over the one diff of the process (largest text 100000 bytes).
Payload_Cache buildPayloadCache();

// The publisher over the cloud object's publishing interface (the cloud object
// itself is passed; its class lives in a layer above this one). The identity
// is not read.
Publish_Report_Interactor buildPublishReportInteractor(File_Put_Iface& cloud, Device_Identity identity);
