#include "cloud/azure_cloud.h"

// The device twin. Until its processing is built here, the cloud registers no
// twin callbacks and sends no reported state.

bool Azure_Cloud::registerTwinCallbacks(Hub_Client_Iface& /*client*/)
{
    return true;
}

void Azure_Cloud::update(Observable_Iface* /*subject*/, Observer_Argument* /*argument*/)
{
}

void Azure_Cloud::syncReportedTwin(Report_Document& /*twinDocument*/)
{
}
