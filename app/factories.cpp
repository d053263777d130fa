#include "app/factories.h"

Payload_Cache buildPayloadCache()
{
    static Payload_Diff diff(100000);
    return Payload_Cache("{}", &diff);
}

Publish_Report_Interactor buildPublishReportInteractor(File_Put_Iface& cloud, Device_Identity)
{
    return Publish_Report_Interactor(&cloud);
}
